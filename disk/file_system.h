#pragma once

// The few file-system calls that replacing a file needs, one implementation
// per platform (file_system_posix.cpp, file_system_win32.cpp; who may read
// and write a file in access_posix.cpp, access_win32.cpp). They report what
// they find, as facts; what to refuse and in which order is decided by the
// steps in profile_file.cpp, in the words of refusals.h. A call that fails
// throws Error with a message for the user that names the step, the path
// and the system's reason; none of them retries unless it says so.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "file_bytes.h"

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

#ifdef _WIN32
// The form of a path that Windows takes as it stands: absolute, with
// backslashes, behind \\?\ (\\?\UNC\ for a share), "." and ".." resolved.
// Neither the 260-character limit nor the trimming of a trailing dot or
// blank from each name applies to it, so every path this program hands to
// the system goes through here.
Path LongPath(const Path& path);

// The programs are copied into the notes folder, which others may be able
// to write in: a DLL of theirs there must never be loaded in the place of
// a system one. Makes every later load of a library by name (ours, and the
// system's own on our behalf) search the system folder only. Called first
// thing in each program's entry point; what the import table names is
// loaded before that, and is checked by tests/windows/resources_test.sh.
void LoadLibrariesFromSystemFolderOnly();
#endif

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

// A link met on the way to a file, as found.
struct LinkFacts {
    std::string shown;  // its path, for messages
    // In a folder where anyone may add a link beside the user's files:
    // sticky and writable for everyone on Linux, open to every user's new
    // files on Windows.
    bool in_open_folder = false;
    // Who made it, where the system shows it (not on Windows).
    std::optional<std::string> maker;
    // Made by the user or by the folder's owner.
    bool ours_or_folder_owners = false;
};

// The path with every symbolic link on the way to the file resolved, so that
// replacing the file keeps the links. A dangling link resolves to where it
// points. Each link is shown to `judge` before it is followed, which throws
// to refuse it (refusals::JudgeLink). On Linux the calls below then refuse
// any link they meet on the resolved path: one put there since.
Path FollowLinks(const Path& path, const std::function<void(const LinkFacts&)>& judge);

// The identity of what is at `path` now; nullopt when nothing is. On Linux
// a link at `path` is not followed.
std::optional<Identity> IdentityOf(const Path& path);

// What is at a path.
enum class Kind { kFile, kFolder, kPipe, kCharacterDevice, kBlockDevice, kSocket, kDevice, kOther };

// What a read or a replace of a file has to weigh, as found.
struct ReplaceFacts {
    Kind kind = Kind::kFile;
    // The rest only for a replace.
    // No write permission for us.
    bool read_only = false;
    // Windows' read-only attribute (also where ntfs-3g shows it).
    bool read_only_attribute = false;
    // On a file system mounted read-only.
    bool read_only_volume = false;
    // Its names besides this one (hard links).
    std::uint64_t other_names = 0;
};

// What ExistingFile throws while another program holds the file so that it
// cannot be opened or read (only Windows' sharing modes and byte-range
// locks do that): the one failure that waiting may mend.
class InUse : public Error {
  public:
    using Error::Error;
};

// A regular file, open for reading. Anything else at the path (a folder, a
// pipe, a device, a socket) is refused before it is opened, so that opening
// can neither block nor touch a device.
class ExistingFile {
  public:
    // Sees the facts as soon as they are known (before the file is opened
    // where the system allows, so again after with what only the open file
    // shows), and throws to refuse; what is not a file is never opened.
    using Judge = std::function<void(const ReplaceFacts&)>;
    // nullptr when there is no file at `path`. Without `replace` nothing is
    // looked at beyond what reading needs. Throws InUse as it says.
    static std::unique_ptr<ExistingFile> Open(const Path& path, const Judge& judge,
                                              bool replace = false);
    ~ExistingFile();
    ExistingFile(const ExistingFile&) = delete;
    ExistingFile& operator=(const ExistingFile&) = delete;

    const Identity& identity() const { return identity_; }
    // The whole content, read in one buffer the size of the file. Throws
    // InUse as it says.
    FileBytes ReadAll();
    // Up to `size` bytes from `offset` on: fewer only at the end. Throws
    // InUse as ReadAll does.
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size);

    struct Native;
    Native& native() { return *native_; }

  private:
    ExistingFile(const Path& path, std::unique_ptr<Native> native, Identity identity);
    Path path_;
    std::unique_ptr<Native> native_;
    Identity identity_;
};

// Why a folder's lock file cannot be used, as found.
struct LockFileFacts {
    enum class Fault { kLink, kLinkToNothing, kNotWritable, kNotAFile } fault;
    std::string folder;                // as shown
    std::optional<std::string> owner;  // who made it, where the system shows it
};

// What FolderLock throws for such a lock file; its message is
// refusals::LockFileRefused's.
class LockFileUnusable : public Error {
  public:
    explicit LockFileUnusable(LockFileFacts facts);
    const LockFileFacts& facts() const { return facts_; }

  private:
    LockFileFacts facts_;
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
    // Only those who may write the lock file can lock it, so that whoever
    // may only read the folder cannot hold its writers off: it is always
    // opened for writing (Wine's LockFileEx takes a shared lock on a handle
    // open for reading only, whatever was asked), and never through a link.
    // kWrite: the writers' lock, one holder at a time; makes the lock file
    // when it is missing (writable for everyone the umask lets through,
    // readable for no one else; hidden on Windows). Throws "there is no
    // folder /x", and Error when the lock file cannot be made or opened for
    // writing (one made by another user whose umask kept others from
    // writing it) or is a link, dangling or not.
    // kRead: waits out a writer, beside other readers; takes nothing when
    // it cannot open the lock file for writing (no writer has been there,
    // none could make it, or this reader may not write it).
    // `guarded`: the file whose writers the lock is for. On Windows, where
    // opening the lock file for reading is enough to lock it, a lock file
    // made here allows only those who may write that file (or, without it,
    // a new file in the folder) to open it at all.
    enum class Mode { kWrite, kRead };
    FolderLock(const Path& folder, Mode mode, const Path& guarded = {});
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Takes the lock unless another holder forbids it; false then, at once.
    bool TryLock();
    // Whether the lock taken keeps every writer of ours out: false for a
    // kRead lock without a lock file, which takes nothing.
    bool Excludes() const;
    // Makes the folder's entries durable (a rename into it) on Linux;
    // Windows has no such call, and nothing is done there.
    void Sync();

    struct Native;

  private:
    Path folder_;
    Mode mode_;
    std::unique_ptr<Native> native_;
};

// The names in a folder that start with `prefix`; empty when it cannot be read.
std::vector<std::string> NamesStartingWith(const Path& folder, std::string_view prefix);
// Removes a file, quietly: what cannot be removed stays (false then).
bool RemoveQuietly(const Path& path);
// Gives a file a name that is free, durably; false when it cannot, and
// never over a file that has the name already.
bool MoveQuietly(const Path& from, const Path& to);

// Who the old file belongs to, when a new copy cannot be given that owner
// or group: a replace would change who owns the file.
struct ForeignOwner {
    bool group = false;  // the group, which we are not in; else the owner
    std::string name;    // as the system names the user or group
};

// What of the old file's access a new copy could not be given.
struct AccessLoss {
    enum class Part {
        kOwner,
        kPermissions,
        kAttribute,          // an extended attribute, named
        kWindowsAttributes,  // as ntfs-3g shows them
        kAccess,             // Windows: owner, group and access control list
    } part;
    std::string attribute;  // the extended attribute's name
    std::string reason;     // the system's, when it gave one
};

// How far TempFile::TakeAccessOf got: all kept, or where it stopped.
struct AccessTaken {
    std::optional<ForeignOwner> foreign;  // the owner or group it could not give
    std::optional<AccessLoss> lost;       // what else it could not keep
};

// What Replace throws when it left the file's name empty and the notes
// under another name, which the message gives.
class NotesMovedAside : public Error {
  public:
    using Error::Error;
};

// What TempFile throws when the folder lets us make no file in it (no
// write permission on the folder): the file itself may still be writable.
class NoNewFiles : public Error {
  public:
    using Error::Error;
};

// The file itself, written over from its start, as the platform's own
// routine writes it: it keeps its identity, owner, group and access. Used
// where a replace cannot keep them, or cannot make its new file.
class InPlace {
  public:
    // Opens the file at `path` for writing, touching nothing; throws Error
    // when it cannot, or when it is no longer the file `expected`.
    InPlace(const Path& path, const Identity& expected);
    ~InPlace();
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    // From where the last call ended; the first touches the file.
    void Write(std::span<const std::string_view> chunks);
    // Cuts what is left of the old content and flushes it all to the disk.
    void Finish();

    struct Native;

  private:
    Path path_;
    std::unique_ptr<Native> native_;
};

// Whether the file is encrypted by the system (EFS on Windows; never on Linux).
bool IsEncrypted(const Path& path);

// Makes a folder's entries durable (a rename into it). Windows has no call
// for it: there the rename itself is asked to write through.
void SyncFolder(const Path& folder);

// The user's own data folder for Brimtick, made when missing:
// $XDG_DATA_HOME/brimtick (~/.local/share/brimtick), or on Windows
// %LOCALAPPDATA%\brimtick. Throws Error when there is none.
Path UserDataFolder();

// A new file in `folder`, removed again unless it replaced the target. While
// it exists, a signal handler installed by RemoveTemporaryFilesOnSignals()
// removes it too.
class TempFile {
  public:
    // Named by TemporaryName, with the index of the file its content is made
    // from (`base`, none for a new file); throws if it cannot be created,
    // NoNewFiles where the folder allows none.
    TempFile(const Path& folder, const std::string& name, std::optional<std::uint64_t> base);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const Path& path() const { return path_; }
    void Write(std::span<const std::string_view> chunks);
    // Appends the bytes [begin, end) of `old`, by the kernel where it can;
    // stops early where `old` ends.
    void CopyFrom(ExistingFile& old, std::uint64_t begin, std::uint64_t end);
    // The buffer of a copy made by reading and writing.
    static constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
    // Whether CopyFrom costs less than a write of bytes in hand: the kernel
    // copies within the page cache on Linux; on Windows it reads and writes.
#ifdef _WIN32
    static constexpr bool kCopiesInKernel = false;
#else
    static constexpr bool kCopiesInKernel = true;
#endif
    // Whether Write takes many chunks in one call (writev); on Windows each
    // chunk is a call of its own.
#ifdef _WIN32
    static constexpr bool kGathers = false;
#else
    static constexpr bool kGathers = true;
#endif
    // Gives the new file the owner, group, permissions, access control list
    // and extended attributes of `old` (the file it will replace), or those
    // of any new file when there is none (access_posix.cpp,
    // access_win32.cpp); stops at the first it cannot keep and says which.
    // The owner or group that a new file of ours cannot be given says whose
    // the old file is. Throws Error when it cannot look at either file.
    [[nodiscard]] AccessTaken TakeAccessOf(ExistingFile* old, const std::string& target_name);
    // Flushes to the disk and closes; the content is then durable.
    void Commit();
    // Puts this file in the place of `target`, atomically; false, with
    // `target` as it was, while another program holds it open (which only
    // Windows refuses). Throws NotesMovedAside as it says.
    [[nodiscard]] bool Replace(const Path& target, bool target_exists);

    struct Native;

  private:
    Path folder_;
    Path path_;
    std::unique_ptr<Native> native_;
    bool placed_ = false;
};

}  // namespace brimtick::fsys
