/*
 * Builds and parses the names from one shared prefix and suffix pair, so parsing undoes building:
 * strip the prefix, pick the copy by suffix, check the number between.
 */
#include "temporary_name.h"

namespace brimtick::fsys {

namespace {

// Both suffixes must stay equally long, since TemporaryCopyOf cuts either one off by this one's
// size.
constexpr std::string_view kNewSuffix = ".tmp";
constexpr std::string_view kOldSuffix = ".bak";

}  // namespace

std::string TemporaryName(std::string_view file_name, std::uint32_t number, Copy copy) {
    return TemporaryPrefix(file_name) + std::to_string(number) +
           std::string(copy == Copy::kNew ? kNewSuffix : kOldSuffix);
}

std::string TemporaryPrefix(std::string_view file_name) {
    return "." + std::string(file_name) + ".";
}

std::optional<Copy> TemporaryCopyOf(std::string_view entry, std::string_view file_name) {
    const std::string prefix = TemporaryPrefix(file_name);
    if (!entry.starts_with(prefix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    std::optional<Copy> copy;
    if (entry.ends_with(kNewSuffix)) copy = Copy::kNew;
    if (entry.ends_with(kOldSuffix)) copy = Copy::kOld;
    if (!copy) return std::nullopt;
    const std::string_view digits = entry.substr(0, entry.size() - kNewSuffix.size());
    // For file "a", ".a.ini.7.tmp" leaves "ini.7" and is rejected, so copies of "a.ini" aren't
    // taken for those of "a".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return copy;
}

}  // namespace brimtick::fsys
