#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <utility>

#include "error.h"
#include "file_system.h"
#include "path_text.h"
#include "posix_calls.h"
#include "temporary_name.h"

namespace brimtick::fsys {

namespace {

std::string Reason(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const std::string& what, int error) {
    throw Error(what + ": " + Reason(error));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closing is where some file systems report a failed write.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

Identity IdentityFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

std::string UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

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

std::string AttributeShown(const std::string& name) {
    if (name == "system.posix_acl_access") return "the access control list";
    return "the extended attribute " + name;
}

// Windows' file attributes as ntfs-3g shows them (read-only is 0x01), and
// only on request: the attribute is not among the listed ones.
constexpr const char* kNtfsAttributes = "system.ntfs_attrib_be";

// Whether the file has Windows' read-only attribute, which ntfs-3g itself
// does not enforce: anyone may write such a file there.
bool ReadOnlyOnWindows(int fd) {
    const auto value = Attribute(fd, kNtfsAttributes);
    return value && value->size() == 4 && (static_cast<unsigned char>((*value)[3]) & 0x01) != 0;
}

int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}

// The names of a path in order, without empty ones and ".".
std::deque<std::string> NamesOf(std::string_view path) {
    std::deque<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") names.emplace_back(name);
        at = end + 1;
    }
    return names;
}

std::string PathFrom(bool absolute, const std::vector<std::string>& names) {
    std::string path = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) path += (i > 0 ? "/" : "") + names[i];
    return path.empty() ? "." : path;
}

// The rule of the kernel's fs.protected_symlinks, whatever that switch says:
// in a sticky folder that everyone may write in, only a link of the user's
// own or of the folder's owner is followed. Anyone could have planted any
// other link there, pointing at a file of the user's.
bool MayFollow(const struct stat& folder, const struct stat& link) {
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::string LinkText(int link, const std::string& shown) {
    std::string text(PATH_MAX, '\0');
    const ssize_t got = ::readlinkat(link, "", text.data(), text.size());
    if (got < 0) Fail("cannot follow the link " + shown, errno);
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// The folder of a path that FollowLinks resolved, opened a name at a time
// without following any link: a link met now was put there since. -1 with
// errno set when it cannot be opened (ENOTDIR for such a link).
int OpenResolvedFolder(const Path& folder) {
    Fd at(::open(folder.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const auto& name : NamesOf(folder)) {
        if (at.get() < 0) break;
        at.Reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at.Release();
}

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
    Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string by_proc = "/proc/self/fd/" + std::to_string(folder);
    int error = 0;
    auto acl = AttributeBy(
        [&](void* value, std::size_t size) {
            return readable.get() >= 0 ? ::fgetxattr(readable.get(), kName, value, size)
                                       : ::getxattr(by_proc.c_str(), kName, value, size);
        },
        &error);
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

// The live writer's temporary file, as a plain buffer a signal handler may
// read; the handler runs on whichever thread the signal finds.
char g_temporary[PATH_MAX + 1];
std::atomic<bool> g_has_temporary = false;
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void RemoveAndReraise(int signal) {
    if (g_has_temporary.load(std::memory_order_acquire)) ::unlink(g_temporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The live writer's temporary file, for the handler; written without
// touching the heap in the handler.
void RegisterTemporary(const Path& path) {
    const std::string& text = path;
    if (text.size() > PATH_MAX) return;
    // The buffer changes only while the handler leaves it alone.
    g_has_temporary.store(false, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(g_temporary, text.c_str(), text.size() + 1);
    g_has_temporary.store(true, std::memory_order_release);
}

void UnregisterTemporary() { g_has_temporary.store(false, std::memory_order_seq_cst); }

}  // namespace

struct ExistingFile::Native {
    Fd fd;
};

struct FolderLock::Native {
    Fd folder;
    Fd lock;  // none for kRead without a lock file
    // Open-file-description locks belong to the descriptor, so that a second
    // lock in the same process waits like any other; older kernels have only
    // the process's own (classic) record locks.
    int set_lock = F_OFD_SETLK;
};

struct TempFile::Native {
    Fd folder;  // a base for names only (O_PATH)
    std::string name;
    Fd fd;
};

Path PathOf(std::string_view utf8) { return Path(utf8); }
std::string Shown(const Path& path) { return path; }
std::string NameOf(const Path& path) { return path.substr(DirectoryPart(path).size()); }
Path FolderOf(const Path& path) { return FolderOfPath<char>(path); }
Path Join(const Path& folder, std::string_view name) { return JoinPath<char>(folder, name); }

const PosixCalls& SystemCalls() {
    static const PosixCalls calls{SystemOpenAt, ::fchown, ::fchmod, ::fgetxattr, ::fsetxattr};
    return calls;
}

PosixCalls& Calls() {
    static PosixCalls calls = SystemCalls();
    return calls;
}

// A name at a time, each opened in the folder before it without letting the
// system follow a link, so that what is checked is what is followed. The
// walk stops at the first name that is not there (a file still to be
// created, or the target of a dangling link).
Path FollowLinks(const Path& start) {
    std::deque<std::string> ahead = NamesOf(start);
    bool absolute = start.starts_with('/');
    std::vector<std::string> walked;
    Fd folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int links = 0; !ahead.empty() && folder.get() >= 0;) {
        const std::string name = std::move(ahead.front());
        ahead.pop_front();
        if (name == "..") {
            folder.Reset(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!walked.empty() && walked.back() != "..")
                walked.pop_back();
            else if (!absolute)
                walked.push_back(name);
            continue;
        }
        Fd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0) {
            walked.push_back(name);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            walked.push_back(name);
            if (!S_ISDIR(st.st_mode)) break;
            folder.Reset(entry.Release());
            continue;
        }
        walked.push_back(name);
        const std::string shown = PathFrom(absolute, walked);
        walked.pop_back();
        struct stat in {};
        if (::fstat(folder.get(), &in) != 0) Fail("cannot follow the link " + shown, errno);
        if (!MayFollow(in, st))
            throw Error(shown + " is a link that " + UserName(st.st_uid) +
                        " made in a folder anyone may write in, where only links of yours or "
                        "of the folder's owner are followed; it was not followed");
        if (++links > 40) Fail("cannot follow the link " + Shown(start), ELOOP);
        const std::string target = LinkText(entry.get(), shown);
        const auto names = NamesOf(target);
        ahead.insert(ahead.begin(), names.begin(), names.end());
        if (target.starts_with('/')) {
            absolute = true;
            walked.clear();
            folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
    }
    // Where the walk stopped, the rest as it stands.
    walked.insert(walked.end(), ahead.begin(), ahead.end());
    return PathFrom(absolute, walked);
}

// Without following a link at the end: the path is resolved, so a link
// there now was put in the file's place since.
std::optional<Identity> IdentityOf(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return IdentityFrom(st);
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot look at " + NameOf(path), errno);
}

ExistingFile::ExistingFile(const Path& path, std::unique_ptr<Native> native, Identity identity)
    : path_(path), native_(std::move(native)), identity_(identity) {}
ExistingFile::~ExistingFile() = default;

std::unique_ptr<ExistingFile> ExistingFile::Open(const Path& path, const Judge& judge) {
    const std::string name = NameOf(path);
    const auto missing = [&](int error) -> std::unique_ptr<ExistingFile> {
        if (error == ENOENT) return nullptr;
        if (error == ENOTDIR) throw Error("there is no folder " + Shown(FolderOf(path)));
        Fail("cannot look at " + name, error);
    };
    const auto swapped = [&] {
        return Error(name + " was replaced by a link while it was being opened");
    };
    // The folder, then the name in it: no link swapped in meanwhile is followed.
    Fd folder(OpenResolvedFolder(FolderOf(path)));
    if (folder.get() < 0) return missing(errno);
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return missing(errno);
    if (S_ISLNK(st.st_mode)) throw swapped();
    // Looked at before opening: opening a pipe can block forever, and
    // opening a device can already do something.
    if (!S_ISREG(st.st_mode)) {
        const char* kind = KindOf(st.st_mode);
        throw Error(
            name + (kind ? std::string(" is ") + kind + ", not a file" : " is not a regular file"));
    }
    ReplaceFacts facts;
    if (judge) {
        facts.other_names = st.st_nlink - 1;
        if (::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
            if (errno == EACCES || errno == EPERM)
                facts.read_only = true;
            else if (errno == EROFS)
                facts.read_only_volume = true;
            else
                Fail("cannot look at " + name, errno);
        }
        judge(facts);
    }
    auto native = std::make_unique<Native>();
    native->fd.Reset(::openat(folder.get(), name.c_str(),
                              O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (native->fd.get() < 0) {
        if (errno == ELOOP) throw swapped();
        if (errno == ENOENT) return nullptr;
        Fail("cannot open " + name, errno);
    }
    struct stat opened {};
    if (::fstat(native->fd.get(), &opened) != 0) Fail("cannot look at " + name, errno);
    // Swapped for something else between the look and the open.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        throw Error(name + " changed while it was being opened");
    // Only the open file shows Windows' attributes.
    if (judge && ReadOnlyOnWindows(native->fd.get())) {
        facts.read_only_attribute = true;
        judge(facts);
    }
    return std::unique_ptr<ExistingFile>(
        new ExistingFile(path, std::move(native), IdentityFrom(opened)));
}

namespace {

// The pages a large file is read into, made in one call rather than a fault
// at a time as the read first writes each: in a virtual machine the faults
// cost as much as the copy. Where the system cannot (before Linux 5.14) the
// read makes them. Plain pages: 2 MB ones (MADV_HUGEPAGE) read faster still
// in most runs, but a system that compacts memory for such a request made
// some runs at 200 MB take seconds instead of half a second.
void MakePages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kWorthIt = std::size_t{256} << 10;
    if (size < kWorthIt) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (start + page - 1) / page * page;
    const std::uintptr_t to = (start + size) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

FileBytes ExistingFile::ReadAll() {
    const int fd = native_->fd.get();
    // Sized from the file; one that grows meanwhile is still read to its end.
    FileBytes bytes(static_cast<std::size_t>(identity_.size) + 1);
    MakePages(bytes.data(), bytes.capacity());
    for (;;) {
        if (bytes.size() == bytes.capacity()) bytes.Grow(bytes.capacity() * 2);
        const ssize_t got =
            ::read(fd, bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read " + NameOf(path_), errno);
        if (got == 0) break;
        bytes.Use(bytes.size() + static_cast<std::size_t>(got));
    }
    return bytes;
}

namespace {

// The lock file, opened for writing; made when missing. Opened without
// O_CREAT first: in a sticky folder (protected_regular) O_CREAT is refused
// for another user's existing file even when its permissions allow writing.
// A link in its place is never followed (ELOOP): another user may have put
// it there, to a file of ours or to none, which O_EXCL would then never make.
void GiveNewFileAccess(int fd, int folder, const Path& folder_path, const std::string& target_name,
                       bool writers_only = false);

// Who may read the lock file may hold a shared lock on it, and so keep
// every writer out: a class of users that may not write it may not read it
// either.
mode_t WritersOnly(mode_t mode) {
    for (const mode_t write : {mode_t{S_IWUSR}, mode_t{S_IWGRP}, mode_t{S_IWOTH}})
        if (!(mode & write)) mode &= ~(write << 1);  // the read bit beside it
    return mode;
}

int OpenLockFile(int folder_fd, const Path& folder, bool create) {
    const Path path = Join(folder, kLockFileName);
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int tries = 0;; ++tries) {
        int fd = ::open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT || !create || tries == 10) return fd;
        // Ours alone until it has what any new file gets there, less the
        // reading of those who may not write it: the folder's other writers
        // need to open it for writing, and nobody else should open it at all.
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            Fd made(fd);
            GiveNewFileAccess(fd, folder_fd, folder, std::string(kLockFileName), true);
            return made.Release();
        }
        if (errno != EEXIST) return fd;
    }
}

// One that an earlier writer made for every reader. Only the owner can
// narrow it; for anyone else it stays as it is.
void KeepToWriters(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
    const mode_t mode = WritersOnly(st.st_mode & 07777);
    if (mode != (st.st_mode & 07777)) ::fchmod(fd, mode);
}

}  // namespace

FolderLock::FolderLock(const Path& folder, Mode mode)
    : folder_(folder), mode_(mode), native_(std::make_unique<Native>()) {
    const std::string shown = std::string(kLockFileName) + " in " + Shown(folder);
    const Path path = Join(folder, kLockFileName);
    if (mode == Mode::kRead) {
        // Only a lock file open for writing is locked, even to read: whoever
        // may only read it could otherwise hold every writer off. A reader
        // that cannot open it so waits for nobody.
        native_->lock.Reset(OpenLockFile(-1, folder, false));
    } else {
        native_->folder.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (native_->folder.get() < 0) {
            if (errno == ENOENT) throw Error("there is no folder " + Shown(folder));
            if (errno == ENOTDIR) throw Error(Shown(folder) + " is not a folder");
            Fail("cannot open the folder " + Shown(folder), errno);
        }
        native_->lock.Reset(OpenLockFile(native_->folder.get(), folder, true));
        if (native_->lock.get() < 0) {
            const int error = errno;
            struct stat st {};
            const bool exists = ::lstat(path.c_str(), &st) == 0;
            if (exists && S_ISLNK(st.st_mode))
                throw Error("cannot lock the folder " + Shown(folder) + ": its lock file " +
                            std::string(kLockFileName) + " is a link, which is not followed (" +
                            UserName(st.st_uid) + " made it); remove it, and a writer makes " +
                            "the file again");
            // Made by another writer of the folder whose umask kept others out.
            if (error == EACCES && exists)
                throw Error("cannot lock the folder " + Shown(folder) + ": its lock file " +
                            std::string(kLockFileName) + " belongs to " + UserName(st.st_uid) +
                            " and is not writable for you");
            Fail((exists ? "cannot open the lock file " : "cannot make the lock file ") + shown,
                 error);
        }
    }
    struct stat st {};
    if (native_->lock.get() >= 0 &&
        (::fstat(native_->lock.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        throw Error("the lock file " + shown + " is not a file; remove it, and a writer makes " +
                    "the file again");
    if (mode == Mode::kWrite) KeepToWriters(native_->lock.get());
}

FolderLock::~FolderLock() = default;

bool FolderLock::Excludes() const { return native_->lock.get() >= 0; }

bool FolderLock::TryLock() {
    const int fd = native_->lock.get();
    if (fd < 0) return true;
    // The first byte, as Windows programs lock it: Wine's LockFileEx locks
    // the same range on the Linux side.
    struct flock range {};
    range.l_type = mode_ == Mode::kWrite ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, native_->set_lock, &range) == 0) return true;
        if (errno == EAGAIN || errno == EACCES || errno == EINTR) return false;
        if (errno == EINVAL && native_->set_lock == F_OFD_SETLK) {
            native_->set_lock = F_SETLK;
            continue;
        }
        Fail("cannot lock the folder " + Shown(folder_), errno);
    }
}

void FolderLock::Sync() {
    if (::fsync(native_->folder.get()) != 0)
        Fail("the file was replaced, but the folder " + Shown(folder_) + " could not be synced",
             errno);
}

std::vector<std::string> NamesStartingWith(const Path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
    return names;
}

bool RemoveQuietly(const Path& path) { return ::unlink(path.c_str()) == 0; }

// rename() would put the copy over a file made under that name since (a
// notes.pnid made again by another program): never replace, then. A file
// system that cannot refuse so within the rename gets a second name and
// loses the first.
bool MoveQuietly(const Path& from, const Path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::link(from.c_str(), to.c_str()) != 0) return false;
        ::unlink(from.c_str());
    }
    const Fd folder(::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

struct InPlace::Native {
    Fd fd;
    off_t at = 0;
};

InPlace::InPlace(const Path& path, const Identity& expected)
    : path_(path), native_(std::make_unique<Native>()) {
    const std::string name = NameOf(path);
    Fd folder(OpenResolvedFolder(FolderOf(path)));
    if (folder.get() >= 0)
        native_->fd.Reset(::openat(folder.get(), name.c_str(),
                                   O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (native_->fd.get() < 0) Fail("cannot open " + name + " for writing", errno);
    struct stat st {};
    if (::fstat(native_->fd.get(), &st) != 0) Fail("cannot look at " + name, errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != expected.volume ||
        static_cast<std::uint64_t>(st.st_ino) != expected.index)
        throw Error(name + " changed while it was being opened");
}

InPlace::~InPlace() = default;

void InPlace::Write(std::span<const std::string_view> chunks) {
    for (std::string_view chunk : chunks) {
        while (!chunk.empty()) {
            const ssize_t put =
                ::pwrite(native_->fd.get(), chunk.data(), chunk.size(), native_->at);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) Fail("cannot write " + NameOf(path_), errno);
            native_->at += put;
            chunk.remove_prefix(static_cast<std::size_t>(put));
        }
    }
}

void InPlace::Finish() {
    if (::ftruncate(native_->fd.get(), native_->at) != 0 || ::fsync(native_->fd.get()) != 0)
        Fail("cannot write " + NameOf(path_), errno);
    if (native_->fd.Close() != 0) Fail("cannot write " + NameOf(path_), errno);
}

bool IsEncrypted(const Path&) { return false; }

void SyncFolder(const Path& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        Fail("cannot sync the folder " + Shown(folder), errno);
}

Path UserDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    Path base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else if (home != nullptr && home[0] == '/') {
        base = Join(Join(home, ".local"), "share");
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir[0] == '/') {
        base = Join(Join(pw->pw_dir, ".local"), "share");
    } else {
        throw Error("there is no data folder of yours (HOME is not set)");
    }
    // Owner-only: it holds copies of notes.
    const Path folder = Join(base, "brimtick");
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("cannot make the folder " + Shown(folder), errno);
    return folder;
}

TempFile::TempFile(const Path& folder, const std::string& name, std::optional<std::uint64_t> base)
    : folder_(folder), native_(std::make_unique<Native>()) {
    native_->folder.Reset(OpenResolvedFolder(folder));
    if (native_->folder.get() < 0)
        Fail("cannot create a temporary file in " + Shown(folder), errno);
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        native_->name = TemporaryName(name, random(), Copy::kNew, base);
        path_ = Join(folder, native_->name);
        // Known to the signal handler before it exists, since a signal right
        // after the create would leave it behind. Should the name be taken,
        // the handler may remove that file instead: it has the form of our
        // temporaries, which the next writer removes anyway.
        RegisterTemporary(path_);
        // Owner-only until the content is complete and the access is set.
        const int fd = Calls().openat(native_->folder.get(), native_->name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            native_->fd.Reset(fd);
            return;
        }
        const int error = errno;
        UnregisterTemporary();
        if (error == EACCES || error == EPERM)
            throw NoNewFiles("you may not create files in " + Shown(folder));
        if (error != EEXIST) Fail("cannot create a temporary file in " + Shown(folder), error);
    }
    Fail("cannot create a temporary file in " + Shown(folder), EEXIST);
}

TempFile::~TempFile() {
    if (!placed_) ::unlinkat(native_->folder.get(), native_->name.c_str(), 0);
    UnregisterTemporary();
}

void TempFile::Write(std::span<const std::string_view> chunks) {
    const int fd = native_->fd.get();
    std::vector<iovec> pending;
    pending.reserve(chunks.size());
    for (const auto chunk : chunks)
        pending.push_back({const_cast<char*>(chunk.data()), chunk.size()});
    // Gathered writes, as many chunks a call as the system takes; a short
    // write resumes inside the chunk it stopped in.
    for (std::size_t next = 0; next < pending.size();) {
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - next, IOV_MAX));
        ssize_t put = ::writev(fd, &pending[next], count);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) Fail("cannot write a temporary file in " + Shown(folder_), errno);
        while (next < pending.size() && static_cast<std::size_t>(put) >= pending[next].iov_len) {
            put -= static_cast<ssize_t>(pending[next].iov_len);
            ++next;
        }
        if (next < pending.size()) {
            pending[next].iov_base = static_cast<char*>(pending[next].iov_base) + put;
            pending[next].iov_len -= static_cast<std::size_t>(put);
        }
    }
}

namespace {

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

}  // namespace

std::optional<ForeignOwner> TempFile::TakeAccessOf(ExistingFile* old,
                                                   const std::string& target_name) {
    const int fd = native_->fd.get();
    if (old == nullptr) {
        GiveNewFileAccess(fd, native_->folder.get(), folder_, target_name);
        return std::nullopt;
    }
    const int old_fd = old->native().fd.get();
    struct stat st {
    }, now{};
    if (::fstat(old_fd, &st) != 0) Fail("cannot look at " + target_name, errno);
    if (::fstat(fd, &now) != 0) Fail("cannot look at a temporary file in " + Shown(folder_), errno);
    // Who may read or write the file must not change behind the user's back.
    // Changed only where it differs: some file systems (FAT through FUSE)
    // cannot change an owner at all, and need not.
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        Calls().fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) Fail("cannot keep the owner of " + target_name, errno);
        if (st.st_uid != ::geteuid()) return ForeignOwner{false, UserName(st.st_uid)};
        return ForeignOwner{true, GroupName(st.st_gid)};
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fstat(fd, &now) != 0) Fail("cannot look at a temporary file in " + Shown(folder_), errno);
    if ((now.st_mode & 07777) != (st.st_mode & 07777) &&
        Calls().fchmod(fd, st.st_mode & 07777) != 0)
        Fail("cannot keep the permissions of " + target_name, errno);
    // Access control lists live among the extended attributes, and setting
    // one sets the group bits to its mask, which the old file has too.
    for (const auto& name : AttributeNames(old_fd, target_name)) {
        const auto value = Attribute(old_fd, name);
        if (!value) continue;  // gone meanwhile, or not ours to read
        if (Attribute(fd, name) == value) continue;
        if (Calls().fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0)
            Fail("cannot keep " + AttributeShown(name) + " of " + target_name, errno);
    }
    // A list the new file took from the folder's default one, which the old
    // file does not have, would let others in.
    constexpr const char* kAcl = "system.posix_acl_access";
    if (!Attribute(old_fd, kAcl) && Attribute(fd, kAcl) && ::fremovexattr(fd, kAcl) != 0)
        Fail("cannot keep the permissions of " + target_name, errno);
    // Windows' attributes on NTFS (hidden, system, archive), which ntfs-3g
    // does not list. Read-only was judged on opening.
    if (const auto windows = Attribute(old_fd, kNtfsAttributes);
        windows && Attribute(fd, kNtfsAttributes) != windows &&
        Calls().fsetxattr(fd, kNtfsAttributes, windows->data(), windows->size(), 0) != 0)
        Fail("cannot keep the Windows attributes of " + target_name, errno);
    if (::fstat(fd, &now) != 0) Fail("cannot look at a temporary file in " + Shown(folder_), errno);
    if ((now.st_mode & 07777) != (st.st_mode & 07777) || now.st_uid != st.st_uid ||
        now.st_gid != st.st_gid)
        throw Error("cannot keep the permissions of " + target_name);
    return std::nullopt;
}

void TempFile::Commit() {
    if (::fsync(native_->fd.get()) != 0)
        Fail("cannot write a temporary file in " + Shown(folder_), errno);
    if (native_->fd.Close() != 0) Fail("cannot write a temporary file in " + Shown(folder_), errno);
}

bool TempFile::Replace(const Path& target, bool) {
    const int folder = native_->folder.get();
    if (::renameat(folder, native_->name.c_str(), folder, NameOf(target).c_str()) != 0)
        Fail("cannot replace " + NameOf(target), errno);
    placed_ = true;
    return true;
}

}  // namespace brimtick::fsys

namespace brimtick {

void RemoveTemporaryFilesOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One the program was started to ignore (nohup, a background job)
        // stays ignored.
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = fsys::RemoveAndReraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace brimtick

// Streaming: the old file read at offsets, and runs of it copied into the
// new one by the kernel.

namespace brimtick::fsys {

std::size_t ExistingFile::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(native_->fd.get(), into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot read " + NameOf(path_), errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void TempFile::CopyFrom(ExistingFile& old, std::uint64_t begin, std::uint64_t end) {
    const std::string failed = "cannot write a temporary file in " + Shown(folder_);
    auto from = static_cast<off_t>(begin);
    // Within one file system the kernel copies without a pass through this
    // process; where it cannot (another file system, an old kernel, a file
    // system without it), a read and a write do.
    while (static_cast<std::uint64_t>(from) < end) {
        // At most 1 GB a call: an offset past the largest one is refused.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
            end - static_cast<std::uint64_t>(from), std::uint64_t{1} << 30));
        const ssize_t n =
            ::copy_file_range(old.native().fd.get(), &from, native_->fd.get(), nullptr, count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                      errno == EPERM || errno == EBADF || errno == ETXTBSY))
            break;
        if (n < 0) Fail(failed, errno);
        // The old file ended early: it changed, which the check before the
        // replace sees.
        if (n == 0) return;
    }
    if (static_cast<std::uint64_t>(from) >= end) return;
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    while (static_cast<std::uint64_t>(from) < end) {
        const std::size_t got =
            old.ReadAt(static_cast<std::uint64_t>(from), buffer.get(),
                       static_cast<std::size_t>(std::min<std::uint64_t>(
                           kCopyBuffer, end - static_cast<std::uint64_t>(from))));
        if (got == 0) return;
        const std::string_view chunk[] = {{buffer.get(), got}};
        Write(chunk);
        from += static_cast<off_t>(got);
    }
}

}  // namespace brimtick::fsys
