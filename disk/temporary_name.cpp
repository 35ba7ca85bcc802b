/*
 * Builds and parses the names of a replace's copies, so that a folder entry alone tells what a
 * copy is. TemporaryName writes the fields and TemporaryRecordOf reads them back, both starting
 * from TemporaryPrefix, so a change of format has to be made in both. KeptName makes a second,
 * simpler form from a CopyRecord, and IsKeptName recognises it.
 */
#include "temporary_name.h"

#include <charconv>
#include <vector>

namespace brimtick::fsys {

namespace {

constexpr std::string_view kNewSuffix = ".tmp";
constexpr std::string_view kOldSuffix = ".bak";
constexpr std::string_view kKeptNew = ".new";
constexpr std::string_view kKeptOld = ".old";

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> NumberOf(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits, such as 18446744073709551616, makes from_chars report an error, so
    // it gives nullopt rather than a wrapped value.
    if (!AllDigits(text) || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t dash = text.find('-', at);
        // For the last part `dash` is npos, and substr cuts the oversized length to what is left.
        // Empty parts are kept: "7--9" gives "7", "" and "9", and empty text gives one empty part,
        // so parts[0] exists for the caller.
        parts.push_back(text.substr(at, dash - at));
        if (dash == std::string_view::npos) return parts;
        at = dash + 1;
    }
}

}  // namespace

std::string TemporaryName(std::string_view file_name, std::uint32_t number, Copy copy,
                          std::optional<std::uint64_t> base,
                          std::optional<std::uint64_t> moved_in) {
    std::string name = TemporaryPrefix(file_name) + std::to_string(number);
    if (base) name += "-" + std::to_string(*base);
    if (base && moved_in && copy == Copy::kOld) name += "-" + std::to_string(*moved_in);
    return name + std::string(copy == Copy::kNew ? kNewSuffix : kOldSuffix);
}

std::string TemporaryPrefix(std::string_view file_name) {
    return "." + std::string(file_name) + ".";
}

std::optional<CopyRecord> TemporaryRecordOf(std::string_view entry, std::string_view file_name) {
    const std::string prefix = TemporaryPrefix(file_name);
    if (!entry.starts_with(prefix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    CopyRecord record;
    if (entry.ends_with(kNewSuffix))
        record.copy = Copy::kNew;
    else if (entry.ends_with(kOldSuffix))
        record.copy = Copy::kOld;
    else
        return std::nullopt;
    // For the file "a", the entry ".a.7-12-34.bak" is down to "7-12-34.bak" here and splits into
    // number 7, base 12 and moved_in 34. With .tmp the same three parts are one too many.
    const auto parts = Split(entry.substr(0, entry.size() - kNewSuffix.size()));
    const std::size_t most = record.copy == Copy::kNew ? 2 : 3;
    if (parts.size() > most || !AllDigits(parts[0])) return std::nullopt;
    record.number = std::string(parts[0]);
    // The assignment is part of the test: a part that is present but no number rejects the whole
    // name, while an absent part just leaves the field empty.
    if (parts.size() > 1 && !(record.base = NumberOf(parts[1]))) return std::nullopt;
    if (parts.size() > 2 && !(record.moved_in = NumberOf(parts[2]))) return std::nullopt;
    return record;
}

std::optional<Copy> TemporaryCopyOf(std::string_view entry, std::string_view file_name) {
    const auto record = TemporaryRecordOf(entry, file_name);
    if (!record) return std::nullopt;
    return record->copy;
}

std::string KeptName(std::string_view file_name, const CopyRecord& record) {
    return std::string(file_name) + "." + record.number +
           std::string(record.copy == Copy::kNew ? kKeptNew : kKeptOld);
}

bool IsKeptName(std::string_view entry, std::string_view file_name) {
    const std::string prefix = std::string(file_name) + ".";
    // At least one character must stand between prefix and suffix: for the file "a", "a.new" has 5
    // characters, not more than 2 + 4, and is refused.
    if (!entry.starts_with(prefix) || entry.size() <= prefix.size() + kKeptNew.size()) return false;
    entry.remove_prefix(prefix.size());
    if (!entry.ends_with(kKeptNew) && !entry.ends_with(kKeptOld)) return false;
    return AllDigits(entry.substr(0, entry.size() - kKeptNew.size()));
}

}  // namespace brimtick::fsys
