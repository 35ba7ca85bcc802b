#pragma once

// Profile files on disk: read, and replaced atomically after an edit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "file_bytes.h"
#include "new_content.h"
#include "write_options.h"

namespace brimtick {

// Opens the file at `path` (UTF-8; no bytes when it does not exist), and
// replaces it with edit(old file) atomically: the edit reads the old file
// at will through the source, and its content's runs of old bytes are
// copied from it (the file stays open until it is written). A crash at any moment
// leaves the old file or the new one. Owner, group, permissions, access
// control list and extended attributes are kept, or nothing is written; a
// symbolic link keeps pointing at the replaced file. Where a replace cannot
// keep the owner or group, or cannot make its new file in the folder, the
// file is written in place as the platform's own routine writes it, after a
// complete copy of it is on disk (beside it, else in the user's data
// folder), which options.notice hears of and every failure then names. Refuses, writing
// nothing, anything but a regular file, a read-only file and a file with
// hard links. Writers of this library in the same folder take turns, on
// any platform and machine (waiting as options.lock_wait says); a change by
// any other program between the read and the replace makes it start over.
// Throws WriteError naming the step, the path and the reason, ended by
// "; nothing was written": the file is as it was. A file that another
// program holds open or locked (Windows) is waited for about two seconds,
// when it is opened, read or replaced, then refused as "in use by another
// program"; a file larger than the memory the program may take is refused
// too. Copies that a write which stopped halfway left, and that the file is
// not proven to hold, are kept under names the user sees, and the write
// stops once to name them. (Only a Windows replace stopped halfway, with the
// notes left under another name, and a write in place that fails say
// instead where they are.) A ContentError from edit() gets the file's name
// in front; whatever else it throws goes through unchanged, nothing written.
// The steps and what remains unguarded: profile_file.cpp.
void EditFile(const std::string& path, const std::function<NewContent(ByteSource& old)>& edit,
              const EditOptions& options = {});

// The file's bytes, or nullopt when it does not exist. Throws Error for
// anything but a regular file, without opening it, and when it cannot be read
// (or is larger than the memory the program may take).
// Read while no writer of this library is replacing the file (waiting as
// `wait` says, beside other readers): Wine's ReplaceFileW leaves no file
// under the name for a moment, which would read as missing. A file that
// another program keeps from us (Windows) is waited for about two seconds,
// then "notes.pnid is in use by another program". Before a file reads as
// missing, what a write that stopped halfway left is settled as EditFile's
// step 3 does (an old copy goes back under the name), or, where that cannot
// be done, throws Error naming the copies that may hold its notes: nothing
// says "there is none" while they are there.
std::optional<FileBytes> ReadFile(const std::string& path, const LockWait& wait = {});
// Calls use(the file, or nullptr when it does not exist), opened as ReadFile
// opens it and kept open while `use` reads it a piece at a time, beside
// other readers and while no writer of this library replaces it.
void ReadFileWith(const std::string& path, const std::function<void(ByteSource* file)>& use,
                  const LockWait& wait = {});
// Whether there is a file at `path`, looked at as ReadFile looks (the same
// refusals, between two writes), without reading it.
bool FileExists(const std::string& path, const LockWait& wait = {});

// Makes SIGINT, SIGTERM and SIGHUP remove a temporary file that a write in
// progress has made, before the signal ends the program as it would have.
// A signal the program was started to ignore (nohup) stays ignored.
// Windows: Ctrl+C and closing the console do the same.
void RemoveTemporaryFilesOnSignals();

}  // namespace brimtick
