#pragma once

// The few file-system calls that replacing a file needs, one implementation
// per platform (file_system_posix.cpp, file_system_win32.cpp). The order in
// which they are used, and why, is in profile_file.cpp. Every call throws
// Error with a message for the user that names the step, the path and the
// system's reason; none of them retries unless it says so.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick::fsys {

// A path in the system's own form: UTF-16 on Windows, bytes elsewhere.
// Plain text rather than std::filesystem::path, whose conversions bring the
// C++ library's whole locale machinery into a Windows program.
#ifdef _WIN32
using Path = std::wstring;
#else
using Path = std::string;
#endif

// A UTF-8 text as a path, and a path as UTF-8 for messages.
Path PathOf(std::string_view utf8);
std::string Shown(const Path& path);
// The last component, for messages about the file itself ("notes.pnid").
std::string NameOf(const Path& path);
// The folder a path is in ("." when it names none), and a name in a folder.
Path FolderOf(const Path& path);
Path Join(const Path& folder, std::string_view utf8_name);

// Which file a path names and which version of it: equal identities mean
// nobody replaced the file or wrote to it in between.
struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const Identity&) const = default;
};

// The path with every symbolic link on the way to the file resolved, so that
// replacing the file keeps the links. A dangling link resolves to where it
// points. On Linux it throws for another user's link in a sticky folder
// anyone may write in, and the calls below then refuse any link they meet
// on the resolved path: one put there since.
Path FollowLinks(const Path& path);

// The identity of what is at `path` now; nullopt when nothing is. On Linux
// a link at `path` is not followed.
std::optional<Identity> IdentityOf(const Path& path);

enum class Purpose { kRead, kReplace };

// A regular file, open for reading. Anything else at the path (a folder, a
// pipe, a device, a socket) is refused before it is opened, so that opening
// can neither block nor touch a device. For kReplace it also refuses what a
// replace would harm: a read-only file, or one with other names (hard links)
// that would keep the old content.
class ExistingFile {
  public:
    // nullptr when there is no file at `path`.
    static std::unique_ptr<ExistingFile> Open(const Path& path, Purpose purpose);
    ~ExistingFile();
    ExistingFile(const ExistingFile&) = delete;
    ExistingFile& operator=(const ExistingFile&) = delete;

    const Identity& identity() const { return identity_; }
    // The whole content, read in one buffer the size of the file.
    std::string ReadAll();

    struct Native;
    Native& native() { return *native_; }

  private:
    ExistingFile(const Path& path, std::unique_ptr<Native> native, Identity identity);
    Path path_;
    std::unique_ptr<Native> native_;
    Identity identity_;
};

// The file in each folder that Brimtick's writers lock, on every platform.
// It stays once made: deleting a lock file races with whoever opens it.
inline constexpr std::string_view kLockFileName = ".brimtick.lock";

// Brimtick's writers take turns per folder while one holds this: a lock on
// the first byte of the folder's lock file (LockFileEx on Windows, an
// open-file-description lock elsewhere), so that writers in any session
// exclude each other. Wine's LockFileEx takes the same POSIX lock on the
// Linux side (seen here, both ways), and Samba by default maps its
// clients' locks to POSIX locks on the server ("posix locking"); we assume
// that NFS and SMB mounts carry a Linux writer's lock to the server, as
// their documentation says, so writers on machines that share the folder
// exclude each other too. A killed writer's lock goes with it.
class FolderLock {
  public:
    // kWrite: the writers' lock, one holder at a time; makes the lock file
    // when it is missing (readable and writable for everyone the umask lets
    // through, hidden on Windows). Throws "there is no folder /x", and Error
    // when the lock file cannot be made or opened for writing (one made by
    // another user whose umask kept others from writing it).
    // kRead: waits out a writer, beside other readers; needs only read
    // access, and takes nothing when it cannot open the lock file (no
    // writer has been there, or none could make it).
    enum class Mode { kWrite, kRead };
    FolderLock(const Path& folder, Mode mode);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Takes the lock unless another holder forbids it; false then, at once.
    bool TryLock();
    // Makes the folder's entries durable (a rename into it).
    void Sync();

    struct Native;

  private:
    Path folder_;
    Mode mode_;
    std::unique_ptr<Native> native_;
};

// The names in a folder that start with `prefix`; empty when it cannot be read.
std::vector<std::string> NamesStartingWith(const Path& folder, std::string_view prefix);
// Removes a file, quietly: what cannot be removed stays.
void RemoveQuietly(const Path& path);
// Puts back the file at `path` that a writer killed halfway through a
// replace left under another name, or removes that copy when the name holds
// a file again. Only Windows' replace has such a halfway state (the backup
// ReplaceFileW makes); a rename elsewhere is one step. Only under the
// folder lock, where no live writer of ours is halfway.
void SettleKilledReplace(const Path& path);

// A new file in `folder`, removed again unless it replaced the target. While
// it exists, a signal handler installed by RemoveTemporaryFilesOnSignals()
// removes it too.
class TempFile {
  public:
    TempFile(const Path& folder, const std::string& name);  // throws if it cannot be created
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const Path& path() const { return path_; }
    void Write(std::span<const std::string_view> chunks);
    // Gives the new file the owner, group, permissions, access control list
    // and extended attributes of `old` (the file it will replace), or those
    // of any new file when there is none; throws when any cannot be kept.
    void TakeAccessOf(ExistingFile* old, const std::string& target_name);
    // Flushes to the disk and closes; the content is then durable.
    void Commit();
    // Puts this file in the place of `target`, atomically.
    void Replace(const Path& target, bool target_exists);

    struct Native;

  private:
    Path folder_;
    Path path_;
    std::unique_ptr<Native> native_;
    bool placed_ = false;
};

// The temporary file of a live writer is registered here, so that a signal
// handler can remove it without touching the heap.
void RegisterTemporary(const Path& path);
void UnregisterTemporary();

}  // namespace brimtick::fsys
