#pragma once

// Who may read and write a file, kept across a replace: one unit per
// platform (access_posix.cpp, access_win32.cpp), used by the primitives of
// file_system_*.cpp. It reports what it could not keep; whether that
// refuses the write is the replace steps' to decide.

#include <string>
#include <vector>

#include "file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace brimtick::fsys {

#ifdef _WIN32
// What a new temporary file may allow while it holds content: no more than
// the file it is to replace. The list is the file's own, protected from
// the folder's inheritable entries, which may allow more. Under Wine, which
// shows every readable file as executable and makes the Unix permissions of
// a new file from the list, without the execute right: a 0644 file would
// otherwise come back as 0755.
struct CreationSecurity {
    std::vector<BYTE> security;  // the target's, its list edited in place
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    bool acls = false;
};

// The lock file's own access: whoever may open it can lock it and so hold
// every writer of the folder off, and on Windows opening it for reading is
// enough for that (LockFileEx takes a handle with GENERIC_READ or
// GENERIC_WRITE, as Microsoft documents it; SE_DACL_PROTECTED keeps the
// folder's inheritable entries out of a new file's list). Its list is
// made, protected, of the entries of `guarded` (the notes file) that allow
// or deny writing it, each for reading and writing the lock file, behind
// one that lets its creator in. While `guarded` is missing, the entries a
// new file in the folder would inherit stand for it. Nothing is set where there is no list to take
// it from: a volume without lists, a file without one (anyone may write it), or one that cannot be
// read, which the write reports in its own step. Wine makes the Unix permissions of the new file
// from the list: the creator's entry sets the owner's and the group's bits, within the umask of the
// Wine server; an entry for everyone sets the others' bits.
struct LockSecurity {
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The list a new temporary file is created with, for the file `target`.
void LimitToTarget(CreationSecurity& creation, const Path& target);
// The list a new lock file in `folder` is created with, for `guarded`.
void MakeLockSecurity(LockSecurity& lock, const Path& folder, const Path& guarded);
// Whether the file is encrypted (EFS); not when it cannot be looked at.
bool Encrypted(const Path& path);
// Gives the file open as `file` (called `temporary` in messages) the
// owner, group and access control list of the one open as `old`, on a
// volume that keeps them.
AccessTaken KeepAccess(HANDLE old, HANDLE file, const std::string& target_name,
                       const std::string& temporary);
#else
// How the system names a user and a group, or their numbers.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);

// Whether the file has Windows' read-only attribute, which ntfs-3g itself
// does not enforce: anyone may write such a file there.
bool ReadOnlyOnWindows(int fd);

// What any program that creates a file in `folder` (open as a base for
// names) with the usual 0666 would give it, for the file open as `fd`;
// `writers_only` takes reading from each class that may not write.
void GiveNewFileAccess(int fd, int folder, const Path& folder_path, const std::string& target_name,
                       bool writers_only = false);
// A lock file an earlier writer made readable for those who may not write
// it, narrowed by its owner (for anyone else it stays as it is).
void KeepToWriters(int fd);

// Gives the file open as `fd` (called `temporary` in messages) the owner,
// group, permissions and extended attributes of the one open as `old_fd`.
AccessTaken KeepAccess(int old_fd, int fd, const std::string& target_name,
                       const std::string& temporary);
#endif

}  // namespace brimtick::fsys
