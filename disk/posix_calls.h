#pragma once

// The calls of file_system_posix.cpp whose answers depend on the file system
// under the file. Tests replace them to play file systems they cannot mount
// (NTFS through ntfs-3g, FAT through FUSE) and to stop a write between two
// calls; everything else calls the system directly.

#include <sys/types.h>

namespace brimtick::fsys {

struct PosixCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The system's own calls.
const PosixCalls& SystemCalls();
// The calls in use: the system's unless a test swapped some.
PosixCalls& Calls();

}  // namespace brimtick::fsys
