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

#include "file_bytes.h"
#include "profile_splice.h"

namespace brimtick {

// How a writer waits while another one of the same folder holds the lock.
struct LockWait {
    // Then it gives up, writing nothing, with an Error that names the folder.
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    // Called every few tens of milliseconds of the wait, with the folder
    // (UTF-8) and the time waited: lets a command line say that it waits,
    // and a window keep painting. May throw to give up.
    std::function<void(const std::string& folder, std::chrono::milliseconds waited)> waiting;
};

struct EditOptions {
    // Runs after the new bytes are safely on disk and just before they replace
    // the file: lets a test play another program that changes the file then.
    std::function<void()> before_replace;
    // How often to start over when the file changed under us.
    int attempts = 5;
    LockWait lock_wait;
};

// Reads the file at `path` (UTF-8; the empty text when it does not exist),
// and replaces it with edit(old bytes) atomically (the content may point into
// the old bytes, which live until it is written): a crash at any moment
// leaves the old file or the new one. Owner, group, permissions, access
// control list and extended attributes are kept, or nothing is written; a
// symbolic link keeps pointing at the replaced file. Refuses, writing
// nothing, anything but a regular file, a read-only file and a file with
// hard links. Writers of this library in the same folder take turns, on
// any platform and machine (waiting as options.lock_wait says); a change by
// any other program between the read and the replace makes it start over.
// Throws Error naming the step, the path and the reason, ended by "; nothing
// was written": the file is as it was. A file that another program holds
// open or locked (Windows) is waited for about two seconds, when it is
// opened, read or replaced, then refused as "in use by another program". (Only a Windows replace
// stopped halfway, with the notes left under another name, says instead where they are.) A
// ContentError from edit() gets the file's name in front; whatever else it throws goes through
// unchanged, nothing written. The steps and what remains unguarded: profile_file.cpp.
void EditFile(const std::string& path, const std::function<NewContent(std::string_view)>& edit,
              const EditOptions& options = {});

// The file's bytes, or nullopt when it does not exist. Throws Error for
// anything but a regular file, without opening it, and when it cannot be read.
// Read while no writer of this library is replacing the file (waiting as
// `wait` says, beside other readers): Wine's ReplaceFileW leaves no file
// under the name for a moment, which would read as missing. A file that
// another program keeps from us (Windows) is waited for about two seconds,
// then "notes.pnid is in use by another program".
std::optional<FileBytes> ReadFile(const std::string& path, const LockWait& wait = {});
// Whether there is a file at `path`, looked at as ReadFile looks (the same
// refusals, between two writes), without reading it.
bool FileExists(const std::string& path, const LockWait& wait = {});

// What WritePrivateProfileStructW stores: `bytes` as a struct value of `key`
// in `section` of the file at `path`, every other byte of the file kept.
void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options = {});

// Makes SIGINT, SIGTERM and SIGHUP remove a temporary file that a write in
// progress has made, before the signal ends the program as it would have.
// A signal the program was started to ignore (nohup) stays ignored.
// Windows: Ctrl+C and closing the console do the same.
void RemoveTemporaryFilesOnSignals();

}  // namespace brimtick
