#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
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
#include <thread>
#include <utility>

#include "access.h"
#include "error.h"
#include "file_system.h"
#include "path_text.h"
#include "posix_calls.h"
#include "refusals.h"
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

Kind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::kFile;
    if (S_ISDIR(mode)) return Kind::kFolder;
    if (S_ISFIFO(mode)) return Kind::kPipe;
    if (S_ISCHR(mode)) return Kind::kCharacterDevice;
    if (S_ISBLK(mode)) return Kind::kBlockDevice;
    if (S_ISSOCK(mode)) return Kind::kSocket;
    return Kind::kOther;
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

// The stretch of a new file that the disk is given to write at a time, from
// the first size on at which that pays: the thread costs more than it saves
// on less (a set in a file of 11 MB or 22 MB took 1-2 ms longer with it).
constexpr std::uint64_t kWriteBehind = std::uint64_t{8} << 20;
constexpr std::uint64_t kWriteBehindFrom = std::uint64_t{32} << 20;

// The disk writes a large new file while the rest of it is still being
// made: a helper thread starts the write-back of each stretch written, so
// that the last flush waits for the last stretch only. Started by the
// thread making the file, the write-back would cost it what the flush
// saves; the other processor pays for it here (a set in a file of 113 MB:
// its flush took 86-96 ms, 56-63 ms so). Only a hint: where the file system
// refuses it, or no thread can be had, the flush does it all.
class WriteBehind {
  public:
    WriteBehind() = default;
    ~WriteBehind() { Stop(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The file it helps with, once there is one.
    void Watch(int fd) { fd_ = fd; }
    // The file now holds `end` bytes.
    void Reached(std::uint64_t end) {
        if (end < (asked_ == 0 ? kWriteBehindFrom : asked_ + kWriteBehind)) return;
        asked_ = end;
        if (!started_) Start();
        end_.store(end);
        end_.notify_one();
    }
    // Before the flush, and before the file is closed.
    void Stop() {
        if (!helper_.joinable()) return;
        end_.store(kStop);
        end_.notify_one();
        helper_.join();
    }

  private:
    static constexpr std::uint64_t kStop = ~std::uint64_t{0};

    void Start() {
        started_ = true;
        // The helper takes no signal: the handler that removes this file
        // runs where it always has.
        sigset_t all;
        sigset_t was;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &was);
        try {
            helper_ = std::thread([this] { Help(); });
        } catch (...) {  // without a helper, the flush does it all
        }
        ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    }
    void Help() {
        for (std::uint64_t sent = 0;;) {
            end_.wait(sent);
            const std::uint64_t end = end_.load();
            if (end == kStop) return;
            if (Calls().sync_file_range(fd_, static_cast<off_t>(sent),
                                        static_cast<off_t>(end - sent), SYNC_FILE_RANGE_WRITE) != 0)
                return;
            sent = end;
        }
    }

    int fd_ = -1;
    std::uint64_t asked_ = 0;
    bool started_ = false;
    std::atomic<std::uint64_t> end_{0};
    std::thread helper_;
};

struct TempFile::Native {
    Fd folder;  // a base for names only (O_PATH)
    std::string name;
    Fd fd;
    std::uint64_t written = 0;
    // Declared after the file, so that it stops before the file closes; a
    // member, so that no allocation that may fail follows the file's making.
    WriteBehind behind;
};

Path PathOf(std::string_view utf8) { return Path(utf8); }
std::string Shown(const Path& path) { return path; }
std::string NameOf(const Path& path) { return path.substr(DirectoryPart(path).size()); }
Path FolderOf(const Path& path) { return FolderOfPath<char>(path); }
Path Join(const Path& folder, std::string_view name) { return JoinPath<char>(folder, name); }

int OpenAt(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}

PosixCalls& Calls() {
    static PosixCalls calls;
    return calls;
}

// A name at a time, each opened in the folder before it without letting the
// system follow a link, so that what is checked is what is followed. The
// walk stops at the first name that is not there (a file still to be
// created, or the target of a dangling link).
Path FollowLinks(const Path& start, const std::function<void(const LinkFacts&)>& judge) {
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
        // Where the kernel's fs.protected_symlinks looks: a sticky folder
        // that everyone may write in.
        judge({shown, (in.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH),
               UserName(st.st_uid), st.st_uid == ::geteuid() || st.st_uid == in.st_uid});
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

std::unique_ptr<ExistingFile> ExistingFile::Open(const Path& path, const Judge& judge,
                                                 bool replace) {
    const std::string name = NameOf(path);
    const auto missing = [&](int error) -> std::unique_ptr<ExistingFile> {
        if (error == ENOENT) return nullptr;
        if (error == ENOTDIR) throw Error(refusals::NoFolder(Shown(FolderOf(path))));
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
    ReplaceFacts facts;
    facts.kind = KindOf(st.st_mode);
    if (replace && facts.kind == Kind::kFile) {
        facts.other_names = st.st_nlink - 1;
        if (::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
            if (errno == EACCES || errno == EPERM)
                facts.read_only = true;
            else if (errno == EROFS)
                facts.read_only_volume = true;
            else
                Fail("cannot look at " + name, errno);
        }
    }
    judge(facts);
    if (facts.kind != Kind::kFile) throw Error(refusals::NotAFile(name, facts.kind));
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
    if (replace && ReadOnlyOnWindows(native->fd.get())) {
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

}  // namespace

FolderLock::FolderLock(const Path& folder, Mode mode, const Path&)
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
            if (errno == ENOENT) throw Error(refusals::NoFolder(Shown(folder)));
            if (errno == ENOTDIR) throw Error(refusals::NotAFolder(Shown(folder)));
            Fail("cannot open the folder " + Shown(folder), errno);
        }
        native_->lock.Reset(OpenLockFile(native_->folder.get(), folder, true));
        if (native_->lock.get() < 0) {
            const int error = errno;
            struct stat st {};
            const bool exists = ::lstat(path.c_str(), &st) == 0;
            if (exists && S_ISLNK(st.st_mode))
                throw LockFileUnusable(
                    {LockFileFacts::Fault::kLink, Shown(folder), UserName(st.st_uid)});
            // Made by another writer of the folder whose umask kept others out.
            if (error == EACCES && exists)
                throw LockFileUnusable(
                    {LockFileFacts::Fault::kNotWritable, Shown(folder), UserName(st.st_uid)});
            Fail((exists ? "cannot open the lock file " : "cannot make the lock file ") + shown,
                 error);
        }
    }
    struct stat st {};
    if (native_->lock.get() >= 0 &&
        (::fstat(native_->lock.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        throw LockFileUnusable({LockFileFacts::Fault::kNotAFile, Shown(folder), std::nullopt});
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
        native_->fd.Reset(Calls().openat(folder.get(), name.c_str(),
                                         O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
                                         0));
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
                Calls().pwrite(native_->fd.get(), chunk.data(), chunk.size(), native_->at);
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
            native_->behind.Watch(fd);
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
        native_->written += static_cast<std::uint64_t>(put);
        while (next < pending.size() && static_cast<std::size_t>(put) >= pending[next].iov_len) {
            put -= static_cast<ssize_t>(pending[next].iov_len);
            ++next;
        }
        if (next < pending.size()) {
            pending[next].iov_base = static_cast<char*>(pending[next].iov_base) + put;
            pending[next].iov_len -= static_cast<std::size_t>(put);
        }
    }
    native_->behind.Reached(native_->written);
}

AccessTaken TempFile::TakeAccessOf(ExistingFile* old, const std::string& target_name) {
    if (old == nullptr) {
        GiveNewFileAccess(native_->fd.get(), native_->folder.get(), folder_, target_name);
        return {};
    }
    return KeepAccess(old->native().fd.get(), native_->fd.get(), target_name,
                      "a temporary file in " + Shown(folder_));
}

void TempFile::Commit() {
    native_->behind.Stop();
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
        // A stretch a call, so that the disk writes each while the next is
        // copied.
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(end - static_cast<std::uint64_t>(from), kWriteBehind));
        const ssize_t n = Calls().copy_file_range(old.native().fd.get(), &from, native_->fd.get(),
                                                  nullptr, count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                      errno == EPERM || errno == EBADF || errno == ETXTBSY))
            break;
        if (n < 0) Fail(failed, errno);
        native_->written += static_cast<std::uint64_t>(n);
        native_->behind.Reached(native_->written);
        // Nothing copied is the end of the old file, or a file system that
        // copies nothing while it says no error (some network and FUSE file
        // systems): a read tells the two apart, and copies what is there.
        if (n == 0) break;
    }
    if (static_cast<std::uint64_t>(from) >= end) return;
    // Mostly the copy reached the end, and one read says so: the buffer is
    // taken only for bytes that are there.
    char first[4096];
    const std::size_t probed =
        old.ReadAt(static_cast<std::uint64_t>(from), first,
                   static_cast<std::size_t>(std::min<std::uint64_t>(
                       sizeof first, end - static_cast<std::uint64_t>(from))));
    if (probed == 0) return;
    const std::string_view probe[] = {{first, probed}};
    Write(probe);
    from += static_cast<off_t>(probed);
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    while (static_cast<std::uint64_t>(from) < end) {
        const std::size_t got =
            old.ReadAt(static_cast<std::uint64_t>(from), buffer.get(),
                       static_cast<std::size_t>(std::min<std::uint64_t>(
                           kCopyBuffer, end - static_cast<std::uint64_t>(from))));
        // The old file ended early: it changed, which the check before the
        // replace sees.
        if (got == 0) return;
        const std::string_view chunk[] = {{buffer.get(), got}};
        Write(chunk);
        from += static_cast<off_t>(got);
    }
}

}  // namespace brimtick::fsys
