#pragma once

// The names of the copies a replace keeps beside the file for a moment: the
// new content before it takes the file's place, and on Windows the old file
// while ReplaceFileW swaps them. Made here and recognised here only, so that
// what a writer creates, what the next one sweeps up after a killed writer
// and what it puts back are the same names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimtick::fsys {

enum class Copy {
    kNew,  // the new content, written before the replace
    kOld,  // the replaced file, which ReplaceFileW moves aside for a moment
};

// "." FILE "." NUMBER ".tmp" (".bak" for the old copy): hidden, beside the
// file, and never a name Brimtick reads as a notes file.
std::string TemporaryName(std::string_view file_name, std::uint32_t number, Copy copy);

// What every such name of `file_name` starts with, to list them.
std::string TemporaryPrefix(std::string_view file_name);

// Which copy of `file_name` the folder entry `entry` is; nullopt when it is
// no name TemporaryName makes (a look-alike the user made stays).
std::optional<Copy> TemporaryCopyOf(std::string_view entry, std::string_view file_name);

}  // namespace brimtick::fsys
