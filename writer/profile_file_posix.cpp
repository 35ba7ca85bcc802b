#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "error.h"
#include "profile_file.h"

namespace brimtick {

namespace {

namespace fs = std::filesystem;

std::string Name(const fs::path& path) { return path.filename().string(); }

[[noreturn]] void Fail(const char* action, const fs::path& path, int error) {
    throw Error(std::string("cannot ") + action + " " + Name(path) + ": " + std::strerror(error));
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
    // Closing is where some file systems report a failed write.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// The file a chain of symbolic links ends at, so that replacing it keeps the links.
fs::path ResolveLinks(fs::path path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) Fail("write", path, ec.value());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    Fail("write", path, ELOOP);
}

struct Snapshot {
    bool exists = false;
    struct stat st {};
};

bool Same(const Snapshot& a, const Snapshot& b) {
    if (a.exists != b.exists) return false;
    if (!a.exists) return true;
    return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
           a.st.st_size == b.st.st_size && a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec &&
           a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec &&
           a.st.st_ctim.tv_sec == b.st.st_ctim.tv_sec &&
           a.st.st_ctim.tv_nsec == b.st.st_ctim.tv_nsec;
}

Snapshot SnapshotOf(const fs::path& path) {
    Snapshot s;
    if (::stat(path.c_str(), &s.st) == 0) {
        s.exists = true;
    } else if (errno != ENOENT) {
        Fail("read", path, errno);
    }
    return s;
}

// Reads the whole file and the snapshot that goes with those bytes.
std::string ReadWhole(const fs::path& path, Snapshot& snapshot) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        Fail("read", path, errno);
    }
    snapshot.exists = true;
    if (::fstat(fd.get(), &snapshot.st) != 0) Fail("read", path, errno);
    // Read straight into the string, sized from fstat; a file that grows
    // meanwhile is still read to its end.
    std::string bytes(static_cast<std::size_t>(snapshot.st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("read", path, errno);
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file beside the target that is removed again unless it was renamed.
class TempFile {
  public:
    TempFile(const fs::path& target) : target_(target) {
        std::random_device random;
        for (int tries = 0; tries < 100; ++tries) {
            path_ = target.parent_path() /
                    ("." + Name(target) + "." + std::to_string(random()) + ".tmp");
            // Owner-only until the content is complete and the mode is set.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                fd_ = std::make_unique<Fd>(fd);
                return;
            }
            if (errno != EEXIST) Fail("write", target, errno);
        }
        Fail("write", target, EEXIST);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!renamed_) ::unlink(path_.c_str());
    }

    void Write(const NewContent& content, const Snapshot& old) {
        const int fd = fd_->get();
        std::vector<iovec> pending;
        for (const auto chunk : content.chunks)
            pending.push_back({const_cast<char*>(chunk.data()), chunk.size()});
        // Gathered writes, as many chunks a call as the system takes; a short
        // write resumes inside the chunk it stopped in.
        for (std::size_t next = 0; next < pending.size();) {
            const int count =
                static_cast<int>(std::min<std::size_t>(pending.size() - next, IOV_MAX));
            ssize_t put = ::writev(fd, &pending[next], count);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) Fail("write", target_, errno);
            while (next < pending.size() &&
                   static_cast<std::size_t>(put) >= pending[next].iov_len) {
                put -= static_cast<ssize_t>(pending[next].iov_len);
                ++next;
            }
            if (next < pending.size()) {
                pending[next].iov_base = static_cast<char*>(pending[next].iov_base) + put;
                pending[next].iov_len -= static_cast<std::size_t>(put);
            }
        }
        if (old.exists) {
            // Only root may hand a file to another owner; anyone else keeps their own.
            if (::fchown(fd, old.st.st_uid, old.st.st_gid) != 0 && errno != EPERM)
                Fail("write", target_, errno);
        }
        const mode_t mode = old.exists ? (old.st.st_mode & 07777) : NewFileMode();
        if (::fchmod(fd, mode) != 0) Fail("write", target_, errno);
        if (::fsync(fd) != 0) Fail("write", target_, errno);
        if (fd_->Close() != 0) Fail("write", target_, errno);
    }

    void RenameOver(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) Fail("write", target_, errno);
        renamed_ = true;
    }

  private:
    fs::path target_;
    fs::path path_;
    std::unique_ptr<Fd> fd_;
    bool renamed_ = false;
};

}  // namespace

std::optional<std::string> ReadFile(const std::string& path) {
    Snapshot snapshot;
    std::string bytes = ReadWhole(path, snapshot);
    if (!snapshot.exists) return std::nullopt;
    return bytes;
}

void EditFile(const std::string& path_text, const std::function<NewContent(std::string_view)>& edit,
              const EditOptions& options) {
    const fs::path target = ResolveLinks(path_text);
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) Fail("write", target, errno);
    // Our writers take turns per directory; the lock goes with the descriptor.
    while (::flock(dir_fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) Fail("write", target, errno);
    }
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        Snapshot before;
        const std::string old = ReadWhole(target, before);
        const NewContent updated = edit(old);
        TempFile temp(target);
        temp.Write(updated, before);
        if (options.before_replace) options.before_replace();
        // Another program changed the file since we read it: its change would
        // be lost under ours, so read it again.
        if (!Same(before, SnapshotOf(target))) continue;
        temp.RenameOver(target);
        if (::fsync(dir_fd.get()) != 0) Fail("write", target, errno);
        return;
    }
    throw Error(Name(target) + " kept changing while it was being written; nothing was written");
}

}  // namespace brimtick
