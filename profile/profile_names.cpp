#include "profile_names.h"

#include <algorithm>

#include "profile_lines.h"

namespace brimtick {

std::optional<std::string> NameProblem(std::string_view name, bool is_section) {
    if (name.find_first_of("\r\n") != std::string_view::npos) return "it contains a line break";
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
    if (value.find_first_of("\r\n") != std::string_view::npos) return "it contains a line break";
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

namespace {

// The length of the well-formed UTF-8 character at the front of `text`, 0
// for a byte that starts none (overlong forms and surrogates included).
std::size_t CharacterLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || text.size() < length) return 0;
    unsigned code = lead & (0x3Fu >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string Printable(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto hex = [](unsigned char byte) {
        return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    };
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        const char c = name[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // A terminal obeys C1 controls (U+0080 to U+009F) as it obeys
            // ESC, and a byte that is not UTF-8 may start one in another
            // encoding: both are shown byte by byte.
            const std::size_t length = CharacterLength(name.substr(at));
            const bool c1 =
                length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0;
            if (length == 0 || c1) {
                for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i)
                    out += hex(static_cast<unsigned char>(name[at + i]));
            } else {
                out += name.substr(at, length);
            }
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        ++at;
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\0') {
            out += "\\0";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\v') {
            out += "\\v";
        } else if (c == '\f') {
            out += "\\f";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += hex(byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string QuotedId(std::string_view note_id) { return "\"" + Printable(note_id) + "\""; }

}  // namespace brimtick
