#pragma once

// What the replace steps refuse, and in which words: the primitives of
// file_system.h report what they find, on each platform, and every rule
// that turns a finding into a refusal, and every refusal's wording, lives
// here once for both.

#include <string>

#include "file_system.h"

namespace brimtick::refusals {

// Step 1: a link is followed unless it lies in a folder anyone may write
// in, where only links of the user's own or of the folder's owner are
// followed (the rule of Linux's fs.protected_symlinks, whatever that
// switch says); one whose maker the system does not show is not followed
// there at all. Throws Error to refuse.
void JudgeLink(const fsys::LinkFacts& link);

// A folder that is missing, or that is something else.
std::string NoFolder(const std::string& folder);
std::string NotAFolder(const std::string& folder);
// A file another program holds open or locked (Windows), once waiting for
// it is over.
std::string InUse(const std::string& name);

// What is at a path instead of a regular file: "notes.pnid is a folder,
// not a file".
std::string NotAFile(const std::string& name, fsys::Kind kind);

// Step 2: why the folder's lock file cannot be used, with what mends it.
std::string LockFileRefused(const fsys::LockFileFacts& facts);

// Step 4: anything but a regular file, and what a replace would harm: a
// read-only file (the platform's own routine cannot write one either), or
// one with hard links (the other names would keep the old content). Throws
// Error to refuse.
void JudgeReplace(const fsys::ReplaceFacts& facts, const std::string& name);
// Readers refuse anything but a regular file.
void JudgeRead(const fsys::ReplaceFacts& facts, const std::string& name);

// Step 7: why a new copy cannot be given the file's owner or group, which
// makes the write go in place.
std::string OwnerText(const fsys::ForeignOwner& owner, const std::string& name);
// Step 7: what could not be kept; the write is refused.
std::string AccessNotKept(const fsys::AccessLoss& loss, const std::string& name);

}  // namespace brimtick::refusals
