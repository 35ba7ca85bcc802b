// Keeping who may read and write a file across a replace, on Linux: owner,
// group, permissions, access control lists and extended attributes, and
// what a new file gets. What to do when something cannot be kept is the
// replace steps' to decide (profile_file.cpp).

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "access.h"
#include "posix_calls.h"

namespace brimtick::fsys {

namespace {

std::string Reason(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const std::string& what, int error) {
    throw Error(what + ": " + Reason(error));
}

}  // namespace

std::string UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

namespace {

// The names of the extended attributes of an open file; POSIX ACLs are among them.
std::vector<std::string> AttributeNames(int fd, const std::string& target_name) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
        if (size < 0) Fail("cannot read the extended attributes of " + target_name, errno);
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // one was added meanwhile
        if (got < 0) Fail("cannot read the extended attributes of " + target_name, errno);
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            names.emplace_back(list.c_str() + at);
            at += names.back().size() + 1;
        }
        return names;
    }
}

std::optional<std::string> Attribute(int fd, const std::string& name) {
    for (;;) {
        const ssize_t size = Calls().fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = Calls().fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

}  // namespace

// Windows' file attributes as ntfs-3g shows them (read-only is 0x01), and
// only on request: the attribute is not among the listed ones.
constexpr const char* kNtfsAttributes = "system.ntfs_attrib_be";

// Whether the file has Windows' read-only attribute, which ntfs-3g itself
// does not enforce: anyone may write such a file there.
bool ReadOnlyOnWindows(int fd) {
    const auto value = Attribute(fd, kNtfsAttributes);
    return value && value->size() == 4 && (static_cast<unsigned char>((*value)[3]) & 0x01) != 0;
}

namespace {

// The value of an extended attribute, read by `get(buffer, size)`.
template <typename Get>
std::optional<std::string> AttributeBy(Get get, int* error) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        std::string value(size < 0 ? 0 : static_cast<std::size_t>(size), '\0');
        const ssize_t got = size < 0 ? size : get(value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) {
            *error = errno;
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// The folder's default access control list; nullopt when it has none.
std::optional<std::string> DefaultAclOf(int folder, const std::string& shown) {
    constexpr const char* kName = "system.posix_acl_default";
    // The folder is open as a base for names only, which cannot read
    // attributes: opened again to read them, or where the folder may not be
    // read, named through /proc.
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string by_proc = "/proc/self/fd/" + std::to_string(folder);
    int error = 0;
    auto acl = AttributeBy(
        [&](void* value, std::size_t size) {
            return readable >= 0 ? ::fgetxattr(readable, kName, value, size)
                                 : ::getxattr(by_proc.c_str(), kName, value, size);
        },
        &error);
    if (readable >= 0) ::close(readable);
    if (acl || error == ENODATA || error == ENOTSUP || error == ENOSYS) return acl;
    Fail("cannot read the default access control list of the folder " + shown, error);
}

// What a file created with `mode` gets from its folder's default access
// control list, as the kernel works it out: the list, its owner, other and
// mask (or group, without a mask) entries cut to the mode's bits, and the
// mode those entries make. An access control list that says no more than
// the mode is not stored. nullopt for a list that cannot be read.
struct Inherited {
    mode_t mode = 0;
    std::optional<std::string> acl;
};

std::optional<Inherited> InheritedAccess(std::string acl, mode_t mode) {
    constexpr std::size_t kHeader = 4, kEntry = 8, kNone = std::string::npos;
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0) return std::nullopt;
    const auto u16 = [&acl](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(acl[at]) |
                                     static_cast<unsigned char>(acl[at + 1]) << 8);
    };
    std::size_t owner = kNone, group = kNone, mask = kNone, other = kNone;
    bool named = false;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        switch (u16(at)) {
            case 0x01:
                owner = at;
                break;
            case 0x04:
                group = at;
                break;
            case 0x10:
                mask = at;
                break;
            case 0x20:
                other = at;
                break;
            case 0x02:
            case 0x08:
                named = true;
                break;
            default:
                return std::nullopt;
        }
    }
    if (owner == kNone || group == kNone || other == kNone) return std::nullopt;
    const std::size_t middle = mask != kNone ? mask : group;
    const auto cut = [&](std::size_t entry, unsigned bits) {
        const unsigned perm = u16(entry + 2) & bits;
        acl[entry + 2] = static_cast<char>(perm);
        acl[entry + 3] = 0;
        return perm;
    };
    Inherited inherited;
    inherited.mode = static_cast<mode_t>(cut(owner, (mode >> 6) & 7) << 6 |
                                         cut(middle, (mode >> 3) & 7) << 3 | cut(other, mode & 7));
    if (named || mask != kNone) inherited.acl = std::move(acl);
    return inherited;
}

}  // namespace

// Who may read the lock file may hold a shared lock on it, and so keep
// every writer out: a class of users that may not write it may not read it
// either.
mode_t WritersOnly(mode_t mode) {
    for (const mode_t write : {mode_t{S_IWUSR}, mode_t{S_IWGRP}, mode_t{S_IWOTH}})
        if (!(mode & write)) mode &= ~(write << 1);  // the read bit beside it
    return mode;
}

// One that an earlier writer made for every reader. Only the owner can
// narrow it; for anyone else it stays as it is.
void KeepToWriters(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
    const mode_t mode = WritersOnly(st.st_mode & 07777);
    if (mode != (st.st_mode & 07777)) ::fchmod(fd, mode);
}

// What any program that creates the file here with the usual 0666 would
// give it: the folder's default access control list, or else the umask. A
// file system without modes (FAT through FUSE) gives every new file the
// same, and so this one.
void GiveNewFileAccess(int fd, int folder, const Path& folder_path, const std::string& target_name,
                       bool writers_only) {
    Inherited access;
    if (const auto acl = DefaultAclOf(folder, Shown(folder_path))) {
        const auto inherited = InheritedAccess(*acl, 0666);
        if (!inherited)
            throw Error("cannot read the default access control list of the folder " +
                        Shown(folder_path));
        access = *inherited;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        access.mode = 0666 & ~mask;
    }
    if (writers_only) access.mode = WritersOnly(access.mode);
    // Setting the list sets the mode bits it covers.
    if (access.acl) {
        if (Calls().fsetxattr(fd, "system.posix_acl_access", access.acl->data(), access.acl->size(),
                              0) != 0)
            Fail("cannot set the access control list of " + target_name, errno);
        if (writers_only) KeepToWriters(fd);
        return;
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) Fail("cannot set the permissions of " + target_name, errno);
    if ((now.st_mode & 07777) == access.mode || Calls().fchmod(fd, access.mode) == 0) return;
    if (errno != ENOSYS && errno != EOPNOTSUPP)
        Fail("cannot set the permissions of " + target_name, errno);
}

AccessTaken KeepAccess(int old_fd, int fd, const std::string& target_name,
                       const std::string& temporary) {
    const auto Lost = [](AccessLoss::Part part, std::string attribute = {}) {
        return AccessTaken{std::nullopt, AccessLoss{part, std::move(attribute), Reason(errno)}};
    };
    struct stat st {
    }, now{};
    if (::fstat(old_fd, &st) != 0) Fail("cannot look at " + target_name, errno);
    if (::fstat(fd, &now) != 0) Fail("cannot look at " + temporary, errno);
    // Who may read or write the file must not change behind the user's back.
    // Changed only where it differs: some file systems (FAT through FUSE)
    // cannot change an owner at all, and need not.
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        Calls().fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) return Lost(AccessLoss::Part::kOwner);
        if (st.st_uid != ::geteuid())
            return {ForeignOwner{false, UserName(st.st_uid)}, std::nullopt};
        return {ForeignOwner{true, GroupName(st.st_gid)}, std::nullopt};
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fstat(fd, &now) != 0) Fail("cannot look at " + temporary, errno);
    if ((now.st_mode & 07777) != (st.st_mode & 07777) &&
        Calls().fchmod(fd, st.st_mode & 07777) != 0)
        return Lost(AccessLoss::Part::kPermissions);
    // Access control lists live among the extended attributes, and setting
    // one sets the group bits to its mask, which the old file has too.
    for (const auto& name : AttributeNames(old_fd, target_name)) {
        const auto value = Attribute(old_fd, name);
        if (!value) continue;  // gone meanwhile, or not ours to read
        if (Attribute(fd, name) == value) continue;
        if (Calls().fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0)
            return Lost(AccessLoss::Part::kAttribute, name);
    }
    // A list the new file took from the folder's default one, which the old
    // file does not have, would let others in.
    constexpr const char* kAcl = "system.posix_acl_access";
    if (!Attribute(old_fd, kAcl) && Attribute(fd, kAcl) && ::fremovexattr(fd, kAcl) != 0)
        return Lost(AccessLoss::Part::kPermissions);
    // Windows' attributes on NTFS (hidden, system, archive), which ntfs-3g
    // does not list. Read-only was judged on opening.
    if (const auto windows = Attribute(old_fd, kNtfsAttributes);
        windows && Attribute(fd, kNtfsAttributes) != windows &&
        Calls().fsetxattr(fd, kNtfsAttributes, windows->data(), windows->size(), 0) != 0)
        return Lost(AccessLoss::Part::kWindowsAttributes);
    if (::fstat(fd, &now) != 0) Fail("cannot look at " + temporary, errno);
    if ((now.st_mode & 07777) != (st.st_mode & 07777) || now.st_uid != st.st_uid ||
        now.st_gid != st.st_gid)
        return {std::nullopt, AccessLoss{AccessLoss::Part::kPermissions, {}, {}}};
    return {};
}

}  // namespace brimtick::fsys
