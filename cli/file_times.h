#pragma once

// The times of the files in a folder, for setting each note's creation time
// from its own file: the note's ID is the file's name without its extension.

#include <string>
#include <vector>

namespace brimtick::cli {

struct FileTime {
    std::string name;      // the file's name, UTF-8
    std::string datetime;  // local time, "YYYY-MM-DD HH:MM:SS.mmm"
    bool birth = false;    // the birth time; else the last modification, where none is kept
};

// The regular files of `folder` (UTF-8; links followed), sorted by name,
// each with its birth time where the file system keeps one (statx on
// Linux, the creation time on Windows), else the time it was last modified.
// Throws Error when the folder cannot be read.
std::vector<FileTime> FileTimes(const std::string& folder);

// The ID a file's name gives: the name without its last extension; a name
// whose only dot is its first character is kept whole.
std::string IdOfFile(const std::string& name);

}  // namespace brimtick::cli
