#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "error.h"
#include "file_system.h"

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
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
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

// The live writer's temporary file, as a plain buffer a signal handler may read.
char g_temporary[PATH_MAX + 1];
volatile std::sig_atomic_t g_has_temporary = 0;

void RemoveAndReraise(int signal) {
    if (g_has_temporary) ::unlink(g_temporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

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
    Fd fd;
};

Path PathOf(std::string_view utf8) { return Path(utf8); }
std::string Shown(const Path& path) { return path; }
std::string NameOf(const Path& path) { return std::filesystem::path(path).filename().string(); }

Path FolderOf(const Path& path) {
    const std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : Path(".");
}

Path Join(const Path& folder, std::string_view name) {
    return (std::filesystem::path(folder) / name).string();
}

Path FollowLinks(const Path& start) {
    std::filesystem::path path = start;
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (ec || !std::filesystem::is_symlink(status)) return path.string();
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) Fail("cannot follow the link " + path.string(), ec.value());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    Fail("cannot follow the link " + Shown(start), ELOOP);
}

std::optional<Identity> IdentityOf(const Path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return IdentityFrom(st);
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot look at " + NameOf(path), errno);
}

ExistingFile::ExistingFile(const Path& path, std::unique_ptr<Native> native, Identity identity)
    : path_(path), native_(std::move(native)), identity_(identity) {}
ExistingFile::~ExistingFile() = default;

std::unique_ptr<ExistingFile> ExistingFile::Open(const Path& path, Purpose purpose) {
    const std::string name = NameOf(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return nullptr;
        if (errno == ENOTDIR) throw Error("there is no folder " + Shown(FolderOf(path)));
        Fail("cannot look at " + name, errno);
    }
    // Looked at before opening: opening a pipe can block forever, and
    // opening a device can already do something.
    if (!S_ISREG(st.st_mode)) {
        const char* kind = KindOf(st.st_mode);
        throw Error(
            name + (kind ? std::string(" is ") + kind + ", not a file" : " is not a regular file"));
    }
    if (purpose == Purpose::kReplace) {
        // The platform's own routine cannot write a read-only file either.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            if (errno == EACCES || errno == EPERM) throw Error(name + " is read-only");
            if (errno == EROFS) throw Error(name + " is on a read-only file system");
            Fail("cannot look at " + name, errno);
        }
        if (st.st_nlink > 1)
            throw Error(name + " has " + std::to_string(st.st_nlink - 1) +
                        " other name(s) (hard links), which would keep the old content; "
                        "nothing was written");
    }
    auto native = std::make_unique<Native>();
    native->fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (native->fd.get() < 0) {
        if (errno == ENOENT) return nullptr;
        Fail("cannot open " + name, errno);
    }
    struct stat opened {};
    if (::fstat(native->fd.get(), &opened) != 0) Fail("cannot look at " + name, errno);
    // Swapped for something else between the look and the open.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        throw Error(name + " changed while it was being opened; nothing was written");
    return std::unique_ptr<ExistingFile>(
        new ExistingFile(path, std::move(native), IdentityFrom(opened)));
}

std::string ExistingFile::ReadAll() {
    const int fd = native_->fd.get();
    // Sized from the file; one that grows meanwhile is still read to its end.
    std::string bytes(static_cast<std::size_t>(identity_.size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read " + NameOf(path_), errno);
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
}

namespace {

// The lock file, opened for writing; made when missing. Opened without
// O_CREAT first: in a sticky folder (protected_regular) O_CREAT is refused
// for another user's existing file even when its permissions allow writing.
int OpenLockFileForWriting(const Path& folder) {
    const Path path = Join(folder, kLockFileName);
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        // Everyone the umask lets through may lock it too: the folder's
        // other writers need to open it for writing.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

}  // namespace

FolderLock::FolderLock(const Path& folder, Mode mode)
    : folder_(folder), mode_(mode), native_(std::make_unique<Native>()) {
    const std::string shown = std::string(kLockFileName) + " in " + Shown(folder);
    if (mode == Mode::kRead) {
        // A reader that cannot open it has no writer of ours to wait for:
        // whoever can write in the folder can make and open it.
        native_->lock.Reset(::open(Join(folder, kLockFileName).c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } else {
        native_->folder.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (native_->folder.get() < 0) {
            if (errno == ENOENT) throw Error("there is no folder " + Shown(folder));
            if (errno == ENOTDIR) throw Error(Shown(folder) + " is not a folder");
            Fail("cannot open the folder " + Shown(folder), errno);
        }
        native_->lock.Reset(OpenLockFileForWriting(folder));
        if (native_->lock.get() < 0) {
            const int error = errno;
            struct stat st {};
            // Made by another writer of the folder whose umask kept others out.
            const bool exists = ::stat(Join(folder, kLockFileName).c_str(), &st) == 0;
            if (error == EACCES && exists)
                throw Error("cannot lock the folder " + Shown(folder) + ": its lock file " +
                            std::string(kLockFileName) + " belongs to " + UserName(st.st_uid) +
                            " and is not writable for you; nothing was written");
            Fail((exists ? "cannot open the lock file " : "cannot make the lock file ") + shown,
                 error);
        }
    }
    struct stat st {};
    if (native_->lock.get() >= 0 &&
        (::fstat(native_->lock.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        throw Error("the lock file " + shown + " is not a file");
}

FolderLock::~FolderLock() = default;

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

void RemoveQuietly(const Path& path) { ::unlink(path.c_str()); }

TempFile::TempFile(const Path& folder, const std::string& name)
    : folder_(folder), native_(std::make_unique<Native>()) {
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        path_ = Join(folder, "." + name + "." + std::to_string(random()) + ".tmp");
        // Owner-only until the content is complete and the access is set.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            native_->fd.Reset(fd);
            RegisterTemporary(path_);
            return;
        }
        if (errno != EEXIST) Fail("cannot create a temporary file in " + Shown(folder), errno);
    }
    Fail("cannot create a temporary file in " + Shown(folder), EEXIST);
}

TempFile::~TempFile() {
    if (!placed_) ::unlink(path_.c_str());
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

void TempFile::TakeAccessOf(ExistingFile* old, const std::string& target_name) {
    const int fd = native_->fd.get();
    if (old == nullptr) {
        // As any new file: the permissions the umask leaves.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            Fail("cannot set the permissions of " + target_name, errno);
        return;
    }
    const int old_fd = old->native().fd.get();
    struct stat st {};
    if (::fstat(old_fd, &st) != 0) Fail("cannot look at " + target_name, errno);
    // Who may read or write the file must not change behind the user's back.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) Fail("cannot keep the owner of " + target_name, errno);
        if (st.st_uid != ::geteuid())
            throw Error(target_name + " belongs to " + UserName(st.st_uid) +
                        ", and a new copy would belong to you; nothing was written");
        throw Error(target_name + " belongs to the group " + GroupName(st.st_gid) +
                    ", which you are not in, and a new copy would not; nothing was written");
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        Fail("cannot keep the permissions of " + target_name, errno);
    // Access control lists live among the extended attributes, and setting
    // one sets the group bits to its mask, which the old file has too.
    for (const auto& name : AttributeNames(old_fd, target_name)) {
        const auto value = Attribute(old_fd, name);
        if (!value) continue;  // gone meanwhile, or not ours to read
        if (Attribute(fd, name) == value) continue;
        if (::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0)
            Fail("cannot keep " + AttributeShown(name) + " of " + target_name +
                     "; nothing was written",
                 errno);
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) Fail("cannot look at a temporary file in " + Shown(folder_), errno);
    if ((now.st_mode & 07777) != (st.st_mode & 07777) || now.st_uid != st.st_uid ||
        now.st_gid != st.st_gid)
        throw Error("cannot keep the permissions of " + target_name + "; nothing was written");
}

void TempFile::Commit() {
    if (::fsync(native_->fd.get()) != 0)
        Fail("cannot write a temporary file in " + Shown(folder_), errno);
    if (native_->fd.Close() != 0) Fail("cannot write a temporary file in " + Shown(folder_), errno);
}

void TempFile::Replace(const Path& target, bool) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        Fail("cannot replace " + NameOf(target), errno);
    placed_ = true;
}

void RegisterTemporary(const Path& path) {
    const std::string& text = path;
    if (text.size() > PATH_MAX) return;
    g_has_temporary = 0;
    std::memcpy(g_temporary, text.c_str(), text.size() + 1);
    g_has_temporary = 1;
}

void UnregisterTemporary() { g_has_temporary = 0; }

}  // namespace brimtick::fsys

namespace brimtick {

void RemoveTemporaryFilesOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = fsys::RemoveAndReraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace brimtick
