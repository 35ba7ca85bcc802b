#pragma once

// The names of the copies a replace keeps beside the file for a moment: the
// new content before it takes the file's place, and on Windows the old file
// while ReplaceFileW swaps them. Made here and recognised here only, so that
// what a writer creates, what the next one sweeps up after a killed writer
// and what it puts back are the same names.
//
// Each name also records what its write knew of the files, so that a later
// writer can tell from the disk alone whether the copy's notes are under
// the file's name too (profile_file.cpp, step 3): the new copy the file
// index of the file its content was made from, the old copy besides the
// index of the new file the replace moved in. A name without them (made by
// an earlier version, or for a file that did not exist yet) proves nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimtick::fsys {

enum class Copy {
    kNew,  // the new content, written before the replace
    kOld,  // the replaced file, which ReplaceFileW moves aside for a moment
};

// What a copy's name says of its write.
struct CopyRecord {
    Copy copy = Copy::kNew;
    std::string number;  // the write's own, shared by its two copies
    // The index of the file the new content was made from: the file the
    // old copy is.
    std::optional<std::uint64_t> base;
    // Old copies: the index of the new file the replace moved in.
    std::optional<std::uint64_t> moved_in;
};

// "." FILE "." NUMBER ["-" BASE ["-" MOVED-IN]] ".tmp" (".bak" for the old
// copy): hidden, beside the file, and never a name Brimtick reads as a
// notes file.
std::string TemporaryName(std::string_view file_name, std::uint32_t number, Copy copy,
                          std::optional<std::uint64_t> base = std::nullopt,
                          std::optional<std::uint64_t> moved_in = std::nullopt);

// What every such name of `file_name` starts with, to list them.
std::string TemporaryPrefix(std::string_view file_name);

// What the folder entry `entry` records as a copy of `file_name`; nullopt
// when it is no name TemporaryName makes (a look-alike the user made stays).
std::optional<CopyRecord> TemporaryRecordOf(std::string_view entry, std::string_view file_name);
// Which copy of `file_name` the folder entry `entry` is, if any.
std::optional<Copy> TemporaryCopyOf(std::string_view entry, std::string_view file_name);

// The name a copy is kept under, once nothing proves that the file holds
// its notes: visible, beside the file, "FILE.NUMBER.old" (the notes as they
// were before a write) or "FILE.NUMBER.new" (what the write would have made).
std::string KeptName(std::string_view file_name, const CopyRecord& record);
// Whether `entry` is such a kept copy of `file_name`.
bool IsKeptName(std::string_view entry, std::string_view file_name);

}  // namespace brimtick::fsys
