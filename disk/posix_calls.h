#pragma once

// The calls of file_system_posix.cpp whose answers depend on the file system
// under the file, gathered in a table so that a test can play file systems
// it cannot mount (NTFS through ntfs-3g, FAT through FUSE) and stop a write
// between two calls; everything else calls the system directly. Nothing but
// such a test changes the table: win32_calls.h is its Windows twin.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace brimtick::fsys {

// openat, which takes its mode as a variadic argument.
int OpenAt(int folder, const char* name, int flags, mode_t mode);

struct PosixCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode) = OpenAt;
    int (*fchown)(int fd, uid_t owner, gid_t group) = ::fchown;
    int (*fchmod)(int fd, mode_t mode) = ::fchmod;
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size) = ::fgetxattr;
    decltype(&::copy_file_range) copy_file_range = ::copy_file_range;
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset) = ::pwrite;
    int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned flags) = ::sync_file_range;
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size,
                     int flags) = ::fsetxattr;
};

// The table the writer uses; a test that changes it puts it back.
PosixCalls& Calls();

}  // namespace brimtick::fsys
