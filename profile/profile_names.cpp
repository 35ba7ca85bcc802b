#include "profile_names.h"

#include <algorithm>

#include "profile_lines.h"

namespace brimtick {

namespace {

// One pass: find_first_of looks each character up in the set, which an
// import of thousands of names and values felt.
bool HasLineBreak(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
}

// Printable ASCII without a blank, and not `also`: no rule below refuses such
// a text, which is what nearly every name and value is. One pass, where the
// rules take one each: an import checks thousands.
bool Plain(std::string_view text, char also) {
    return std::all_of(text.begin(), text.end(),
                       [also](char c) { return c > ' ' && c < '\x7F' && c != also; });
}

}  // namespace

std::optional<std::string> NameProblem(std::string_view name, bool is_section) {
    if (!name.empty() && Plain(name, is_section ? ']' : ' ')) return std::nullopt;
    if (HasLineBreak(name)) return "it contains a line break";
    if (name.find('\0') != std::string_view::npos) return "it contains a NUL character";
    if (is_section && name.find(']') != std::string_view::npos)
        return "it contains \"]\", which ends a section name";
    const std::string_view trimmed = Trim(name);
    if (is_section && trimmed.empty())
        return "it is blank, and Wine cannot read a section without a name";
    // Windows drops only the spaces of the name it is given, and looks for
    // the rest, which no name in the file can match: a reader drops a tab or
    // vertical tab at either end of the name it reads. Wine drops them from
    // both, and so finds another section.
    std::string_view spaced = name;
    while (!spaced.empty() && spaced.front() == ' ') spaced.remove_prefix(1);
    while (!spaced.empty() && spaced.back() == ' ') spaced.remove_suffix(1);
    if (spaced.size() != trimmed.size() ||
        (!trimmed.empty() &&
         (IsBlank(trimmed.front(), Reader::kWine) || IsBlank(trimmed.back(), Reader::kWine))))
        return "it starts or ends with a tab or a control character, which Windows keeps in the "
               "name it looks for and Wine drops";
    return std::nullopt;
}

// Both readers drop blanks around a value, Wine more of them (see
// IsValueBlank).
std::optional<std::string> ValueProblem(std::string_view value) {
    if (Plain(value, ' ')) return std::nullopt;
    if (HasLineBreak(value)) return "it contains a line break";
    if (value.find('\0') != std::string_view::npos) return "it contains a NUL character";
    std::string_view trimmed = value;
    while (!trimmed.empty() && IsValueBlank(trimmed.front(), Reader::kWindows))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsValueBlank(trimmed.back(), Reader::kWindows))
        trimmed.remove_suffix(1);
    if (!trimmed.empty() &&
        (IsBlank(trimmed.front(), Reader::kWine) || IsBlank(trimmed.back(), Reader::kWine)))
        return "it starts or ends with a control character that Windows and Wine read differently";
    return std::nullopt;
}

std::string NameKey(std::string_view name) {
    std::string key(Trim(name));
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return Fold(c); });
    return key;
}

}  // namespace brimtick
