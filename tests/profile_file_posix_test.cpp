// The file on disk, on Linux: who may read and write it is kept or nothing is
// written; what is not a regular file is refused at once; writers in several
// processes, killed ones among them, leave a whole file and no litter.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "creation_writer.h"
#include "error.h"
#include "file_system.h"
#include "posix_calls.h"
#include "profile_file.h"
#include "profile_read.h"
#include "profile_reader.h"
#include "support.h"

namespace brimtick {
namespace {

namespace fs = std::filesystem;
using test::AsNobody;
using test::Entries;
using test::ErrorOf;
using test::kRecord;
using test::kValue;
using test::Slurp;
using test::Spit;
using test::TempDir;

constexpr uid_t kNobody = test::kNobody;
constexpr uid_t kSomeoneElse = 4321;

// A folder anyone may write in, for files that belong to someone else.
fs::path SharedFolder(const TempDir& dir) {
    const fs::path folder = dir.path() / "shared";
    fs::create_directory(folder);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0777));
    return folder;
}

// `content` as another user's notes file in `folder` that everyone may
// write, with a lock everyone may take: a write goes in place.
fs::path TheirNotes(const fs::path& folder, const std::string& content) {
    const fs::path notes = folder / "notes.pnid";
    Spit(notes, content);
    Spit(folder / ".brimtick.lock", "");
    EXPECT_EQ(::chmod((folder / ".brimtick.lock").c_str(), 0666), 0);
    EXPECT_EQ(::chown(notes.c_str(), kSomeoneElse, kSomeoneElse), 0);
    EXPECT_EQ(::chmod(notes.c_str(), 0666), 0);
    return notes;
}

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

std::string Xattr(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
    return got < 0 ? "none" : std::string(value, static_cast<std::size_t>(got));
}

// An access control list as the kernel stores it, from entries of tag
// (user:: 1, user:ID 2, group:: 4, group:ID 8, mask 0x10, other 0x20),
// permissions and ID.
std::string Acl(std::initializer_list<std::tuple<unsigned, unsigned, unsigned>> entries) {
    std::string acl;
    const auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return acl;
}

// user::rw-, user:4321:rw-, group::r--, mask::rw-, other::---.
std::string SomeAcl() {
    return Acl({{1, 6, ~0u}, {2, 6, kSomeoneElse}, {4, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}});
}

// Puts the writer's calls back at the end of a test that swapped some
// (fsys::Calls()) to play a file system or a signal.
struct RestoreCalls {
    fsys::PosixCalls saved = fsys::Calls();
    ~RestoreCalls() { fsys::Calls() = saved; }
};

TEST(WriteProfileStruct, NewFileTakesTheUmaskAndOldFileKeepsItsMode) {
    TempDir dir;
    const mode_t old_mask = ::umask(027);
    WriteProfileStruct("a", "creation", kRecord, dir / "new.pnid");
    ::umask(old_mask);
    EXPECT_EQ(fs::status(dir / "new.pnid").permissions(), fs::perms(0640));

    Spit(dir / "notes.pnid", "[a]\r\n");
    fs::permissions(dir / "notes.pnid", fs::perms(0604));
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    EXPECT_EQ(fs::status(dir / "notes.pnid").permissions(), fs::perms(0604));
}

// Every writer of the folder must open the lock file for writing to lock it:
// it is made as any new file, for all the umask lets through to write it,
// and for nobody else to read it. One that its maker's umask closed to the
// others is named, and nothing is written.
TEST(FolderLock, TheLockFileIsForTheFoldersWriters) {
    struct Case {
        mode_t umask;
        fs::perms lock;
    };
    for (const Case c : {Case{022, fs::perms(0600)}, Case{002, fs::perms(0660)},
                         Case{0, fs::perms(0666)}, Case{077, fs::perms(0600)}}) {
        SCOPED_TRACE(c.umask);
        TempDir dir;
        const mode_t old_mask = ::umask(c.umask);
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
        ::umask(old_mask);
        EXPECT_EQ(fs::status(dir.path() / ".brimtick.lock").permissions(), c.lock);
    }
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const fs::path lock = folder / ".brimtick.lock";
    WriteProfileStruct("a", "creation", kRecord, (folder / "root.pnid").string());
    EXPECT_EQ(AsNobody([&] {
                  WriteProfileStruct("a", "creation", kRecord, (folder / "mine.pnid").string());
              }),
              "cannot lock the folder " + folder.string() +
                  ": its lock file .brimtick.lock belongs to root and is not writable for you; "
                  "nothing was written");
    EXPECT_FALSE(fs::exists(folder / "mine.pnid"));
    fs::permissions(lock, fs::perms(0666));
    EXPECT_EQ(AsNobody([&] {
                  WriteProfileStruct("a", "creation", kRecord, (folder / "mine.pnid").string());
              }),
              "no error");
    EXPECT_EQ(StatOf(folder / "mine.pnid").st_uid, kNobody);
}

// Whoever may only read the folder must not be able to hold its writers
// off: a shared lock needs the lock file open, and only those who may write
// it can open it, for reading too. A lock file an earlier writer made
// readable for everyone is narrowed by its owner's next write; our own
// readers that may not write it read without waiting.
TEST(FolderLock, OnlyThoseWhoMayWriteCanHoldWritersOff) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    TempDir dir;
    const fs::path folder = dir.path() / "notes";
    fs::create_directory(folder);
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path notes = folder / "notes.pnid";
    Spit(notes, "[a]\r\n");
    const fs::path lock = folder / ".brimtick.lock";
    Spit(lock, "");
    fs::permissions(lock, fs::perms(0644));  // as earlier writers made it
    WriteProfileStruct("a", "creation", kRecord, notes.string());
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
    const auto shared_lock = [&] {
        const int fd = ::open(lock.c_str(), O_RDONLY);
        if (fd < 0) throw Error(std::string("cannot open it: ") + std::strerror(errno));
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &range) != 0) throw Error("cannot lock it");
    };
    EXPECT_EQ(AsNobody(shared_lock), "cannot open it: Permission denied");
    EXPECT_EQ(AsNobody([&] { ReadFile(notes.string()); }), "no error");
}

// A link in the lock file's place, dangling or not, is never followed: it
// would make writers create or lock a file anywhere, or, dangling, never
// find one to make. Writers refuse at once and say what to do; readers
// read without waiting for anybody.
TEST(FolderLock, ALinkInTheLockFilesPlaceIsRefusedAtOnce) {
    for (const char* target : {"missing", "elsewhere"}) {
        SCOPED_TRACE(target);
        TempDir dir;
        Spit(dir / "notes.pnid", "[a]\r\n");
        Spit(dir / "elsewhere", "");
        fs::create_symlink(target, dir.path() / ".brimtick.lock");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
            "cannot lock the folder " + dir.path().string() +
                ": its lock file .brimtick.lock is a link, which is not followed (" +
                ::getpwuid(::geteuid())->pw_name +
                " made it); remove it, and a writer makes the file again; nothing was "
                "written");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
        EXPECT_EQ(ErrorOf([&] { ReadFile(dir / "notes.pnid"); }), "no error");
    }
}

// Wine's LockFileEx shows on the Linux side as a classic POSIX record lock
// on the first byte, taken by the Wine server: such a lock in another
// process holds our writers off, and ours holds it off.
TEST(FolderLock, ExcludesAClassicRecordLockOnTheFirstByteBothWays) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");  // makes the lock file
    const std::string lock = dir / ".brimtick.lock";
    const auto record_lock = [&](short type) {
        const int fd = ::open(lock.c_str(), O_RDWR);
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_len = 1;
        return ::fcntl(fd, F_SETLK, &range) == 0;
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const char held = record_lock(F_WRLCK) ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    EditOptions options;
    options.lock_wait.limit = std::chrono::milliseconds(200);
    EXPECT_TRUE(ErrorOf([&] {
                    WriteProfileStruct("b", "creation", kRecord, dir / "notes.pnid", options);
                }).starts_with("another writer kept the folder "));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    fsys::FolderLock ours(fsys::PathOf(dir.path().string()), fsys::FolderLock::Mode::kWrite);
    ASSERT_TRUE(ours.TryLock());
    const pid_t reader = ::fork();
    if (reader == 0) ::_exit((record_lock(F_RDLCK) ? 1 : 0) + (record_lock(F_WRLCK) ? 2 : 0));
    int status = -1;
    ::waitpid(reader, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process got a lock while ours was held";
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(WriteProfileStruct, ReplacesTheFileALinkPointsAtAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    Spit(dir / "real/notes.pnid", "[a]\r\n");
    fs::create_symlink("real/notes.pnid", dir.path() / "link.pnid");
    WriteProfileStruct("a", "creation", kRecord, dir / "link.pnid");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.pnid"));
    EXPECT_EQ(Slurp(dir / "real/notes.pnid"), std::string("[a]\r\ncreation=") + kValue + "\r\n");
}

// Owner, group, mode, access control list and extended attributes all
// survive the replace (root may hand a file to anyone, so all can be kept).
TEST(WriteProfileStruct, KeepsWhoMayReadAndWriteTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another owner needs root";
    TempDir dir;
    const fs::path notes = dir.path() / "notes.pnid";
    Spit(notes, "[a]\r\n");
    ASSERT_EQ(::chown(notes.c_str(), kSomeoneElse, kSomeoneElse + 1), 0);
    ASSERT_EQ(
        ::setxattr(notes.c_str(), "system.posix_acl_access", SomeAcl().data(), SomeAcl().size(), 0),
        0);
    ASSERT_EQ(::setxattr(notes.c_str(), "user.origin", "restore", 7, 0), 0);
    const struct stat before = StatOf(notes);
    const std::string acl_before = Xattr(notes, "system.posix_acl_access");

    WriteProfileStruct("a", "creation", kRecord, notes.string());
    const struct stat after = StatOf(notes);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_uid, kSomeoneElse);
    EXPECT_EQ(after.st_gid, kSomeoneElse + 1);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Xattr(notes, "system.posix_acl_access"), acl_before);
    EXPECT_EQ(Xattr(notes, "user.origin"), "restore");
}

// What an ordinary user may not write is refused, and the file stays as it was.
TEST(WriteProfileStruct, RefusesAFileTheUserMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path notes = SharedFolder(dir) / "notes.pnid";
    Spit(notes, "[a]\r\n");
    ASSERT_EQ(::chown(notes.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0444), 0);
    EXPECT_EQ(AsNobody([&] { WriteProfileStruct("a", "creation", kRecord, notes.string()); }),
              "notes.pnid is read-only for you (you have no write permission; its owner can give "
              "it, e.g. chmod u+w notes.pnid); nothing was written");
    EXPECT_EQ(Slurp(notes), "[a]\r\n");
    EXPECT_EQ(Entries(notes.parent_path()), std::vector<std::string>{"notes.pnid"});
}

// Where a replace would change who owns the file, or cannot make its new
// file in the folder, but the user may write the file, it is written in
// place as the platform's own routine writes it: after a complete copy is
// on disk, beside it or else in the user's data folder, which the user is
// told of. The file keeps its inode, owner, group and mode.
TEST(WriteProfileStruct, WritesInPlaceWhereAReplaceWouldChangeTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t folder_mode;  // the folder belongs to root
        std::string why;
        bool beside;  // the copy beside the file, else in the data folder
    };
    const Case cases[] = {
        {"another user's, group-writable", kSomeoneElse, kNobody, 0777,
         "notes.pnid belongs to user 4321", true},
        {"a group the writer is not in", kNobody, kSomeoneElse, 0777,
         "notes.pnid belongs to the group 4321, which you are not in", true},
        {"a folder the writer may not create files in", 0, 0, 0755,
         "you may not create files in {folder}", false},
    };
    const std::string before = "; theirs\r\n[a]\r\n[b]\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = SharedFolder(dir);
        const fs::path notes = folder / "notes.pnid";
        Spit(notes, before);
        Spit(folder / ".brimtick.lock", "");  // made by the folder's owner
        ASSERT_EQ(::chmod((folder / ".brimtick.lock").c_str(), 0666), 0);
        ASSERT_EQ(::chown(notes.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const fs::path data = dir.path() / "data";
        fs::create_directory(data);
        ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
        const struct stat was = StatOf(notes);
        const std::string told = AsNobody([&] {
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            EditOptions options;
            std::string notice;
            options.notice = [&](const std::string& text) { notice = text; };
            WriteProfileStruct("a", "creation", kRecord, notes.string(), options);
            throw Error("told: " + notice);
        });
        const fs::path copy =
            c.beside ? folder / "notes.pnid.old" : *fs::directory_iterator(data / "brimtick");
        std::string why = c.why;
        if (const auto at = why.find("{folder}"); at != std::string::npos)
            why.replace(at, 8, folder.string());
        EXPECT_EQ(told, "told: " + why +
                            ", so notes.pnid was written in place, as the platform's own routine "
                            "writes it; its notes as they were are kept in " +
                            copy.string());
        EXPECT_EQ(Slurp(notes),
                  "; theirs\r\n[a]\r\ncreation=" + std::string(kValue) + "\r\n[b]\r\n");
        EXPECT_EQ(Slurp(copy), before);
        const struct stat now = StatOf(notes);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_uid, c.owner);
        EXPECT_EQ(now.st_gid, c.group);
        EXPECT_EQ(now.st_mode, was.st_mode);
        // The copy is the writer's, and only the writer's to read.
        EXPECT_EQ(StatOf(copy).st_uid, kNobody);
        EXPECT_EQ(StatOf(copy).st_mode & 0777, 0600u);
        EXPECT_EQ(Entries(folder), c.beside
                                       ? (std::vector<std::string>{"notes.pnid", "notes.pnid.old"})
                                       : std::vector<std::string>{"notes.pnid"});
        if (!c.beside) {
            EXPECT_TRUE(copy.filename().string().starts_with("notes.pnid."));
        }
        // The next write in place keeps the one copy, of what it wrote over.
        const std::string first = Slurp(notes);
        EXPECT_EQ(AsNobody([&] {
                      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
                      WriteProfileStruct("b", "creation", kRecord, notes.string());
                  }),
                  "no error");
        EXPECT_EQ(Slurp(copy), first);
        EXPECT_EQ(Entries(copy.parent_path()).size(), c.beside ? 2u : 1u);
    }
}

// A write in place that fails halfway (here at the process's file size
// limit) names the copy that holds the notes as they were.
TEST(WriteProfileStruct, AWriteInPlaceThatFailsNamesTheCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const fs::path notes = folder / "notes.pnid";
    const std::string before = "; theirs\r\n[a]\r\n" + std::string(100, ';') + "\r\n";
    Spit(notes, before);
    Spit(folder / ".brimtick.lock", "");
    ASSERT_EQ(::chmod((folder / ".brimtick.lock").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);  // no new file there: the copy goes to data/
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
    const std::string error = AsNobody([&] {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {before.size() + 10, before.size() + 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WriteProfileStruct("a", "creation", kRecord, notes.string());
    });
    const fs::path copy = *fs::directory_iterator(data / "brimtick");
    EXPECT_EQ(error,
              "cannot write notes.pnid: File too large; notes.pnid may be incomplete: its "
              "notes as they were are in " +
                  copy.string() + "; rename that to notes.pnid");
    EXPECT_EQ(Slurp(copy), before);
}

// A write in place that stopped halfway, on a full disk or killed, leaves
// the file incomplete and its notes only in the copy. The user's next
// write, once the disk has room again, keeps a copy of the incomplete file:
// never over that one.
TEST(WriteProfileStruct, AWriteInPlaceThatStoppedKeepsItsCopyFromTheNextWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    struct Case {
        const char* what;
        bool killed;
        bool beside;  // the copy beside the file (another user's), else in the data folder
    };
    const Case cases[] = {
        {"full disk, copy beside", false, true},
        {"full disk, copy in the data folder", false, false},
        {"killed, copy beside", true, true},
        {"killed, copy in the data folder", true, false},
    };
    // Later notes, which a write stopped early loses from the file.
    std::string before = "; theirs\r\n[a]\r\n";
    for (int i = 0; i < 50; ++i) before += "[later" + std::to_string(i) + "]\r\nk=1\r\n";
    static bool killed;
    static int writes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = SharedFolder(dir);
        const fs::path notes = folder / "notes.pnid";
        Spit(notes, before);
        Spit(folder / ".brimtick.lock", "");
        ASSERT_EQ(::chmod((folder / ".brimtick.lock").c_str(), 0666), 0);
        // Another user's file is written in place with its copy beside it;
        // in a folder that allows no new file, the copy goes to the data folder.
        ASSERT_EQ(::chown(notes.c_str(), c.beside ? kSomeoneElse : 0, kNobody), 0);
        ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.beside ? 0777 : 0755), 0);
        const fs::path data = dir.path() / "data";
        fs::create_directory(data);
        ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
        const fs::path copies = c.beside ? folder : data / "brimtick";
        const auto holding = [&](const std::string& content) {
            std::vector<std::string> found;
            for (const auto& name : Entries(copies))
                if (name != "notes.pnid" && Slurp(copies / name) == content) found.push_back(name);
            return found;
        };
        killed = c.killed;
        writes = 0;
        const std::string first = AsNobody([&] {
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            // The new line goes out, half of what follows, then the disk is full.
            fsys::Calls().pwrite = [](int fd, const void* bytes, size_t size, off_t at) -> ssize_t {
                if (++writes <= 3) return ::pwrite(fd, bytes, writes == 3 ? size / 2 : size, at);
                if (killed) ::raise(SIGKILL);
                errno = ENOSPC;
                return -1;
            };
            WriteProfileStruct("a", "creation", kRecord, notes.string());
        });
        ASSERT_NE(Slurp(notes), before) << first;  // the write stopped halfway
        ASSERT_EQ(holding(before).size(), 1u);
        if (!c.killed) {
            EXPECT_NE(first.find("notes.pnid may be incomplete: its notes as they were are in " +
                                 (copies / holding(before).front()).string()),
                      std::string::npos)
                << first;
        }
        EXPECT_EQ(AsNobody([&] {
                      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
                      WriteProfileStruct("b", "creation", kRecord, notes.string());
                  }),
                  "no error");
        EXPECT_EQ(holding(before).size(), 1u);
    }
}

// Another program that saves the file while a write in place keeps its
// copy makes the write start over from that program's version: the copy of
// the version it replaced goes, one copy is left.
TEST(WriteProfileStruct, AWriteInPlaceStartedOverLeavesOneCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const fs::path notes = TheirNotes(folder, "; theirs\r\n[a]\r\n");
    const std::string saved = "; saved meanwhile\r\n[a]\r\n";
    EXPECT_EQ(AsNobody([&] {
                  EditOptions options;
                  bool once = false;
                  options.before_replace = [&] {
                      if (!std::exchange(once, true)) Spit(notes, saved);
                  };
                  WriteProfileStruct("a", "creation", kRecord, notes.string(), options);
              }),
              "no error");
    EXPECT_TRUE(Slurp(notes).starts_with("; saved meanwhile\r\n[a]\r\ncreation="));
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"notes.pnid", "notes.pnid.old"}));
    EXPECT_EQ(Slurp(folder / "notes.pnid.old"), saved);
}

// A write in place that cannot open the file for writing touches nothing:
// its copy, of the file as it is, is kept as the last one, and writes that
// fail so again leave no more copies.
TEST(WriteProfileStruct, AWriteInPlaceThatCannotOpenTheFileLeavesOneCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const std::string before = "; theirs\r\n[a]\r\n";
    const fs::path notes = TheirNotes(folder, before);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(AsNobody([&] {
                      fsys::Calls().openat = [](int at, const char* name, int flags, mode_t mode) {
                          if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_CREAT) == 0) {
                              errno = ETXTBSY;
                              return -1;
                          }
                          return fsys::OpenAt(at, name, flags, mode);
                      };
                      WriteProfileStruct("a", "creation", kRecord, notes.string());
                  }),
                  "cannot open notes.pnid for writing: Text file busy (a copy of it is in " +
                      (folder / "notes.pnid.old").string() + "); nothing was written");
        EXPECT_EQ(Slurp(notes), before);
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"notes.pnid", "notes.pnid.old"}));
        EXPECT_EQ(Slurp(folder / "notes.pnid.old"), before);
    }
}

// In a sticky folder, the copy that another user's write in place kept
// beside the file stays theirs: this user's copy goes to the data folder,
// and nothing of it is left beside the file.
TEST(WriteProfileStruct, AWriteInPlaceLeavesAnotherUsersCopyInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const fs::path notes = folder / "notes.pnid";
    const std::string before = "; theirs\r\n[a]\r\n";
    Spit(notes, before);
    Spit(folder / "notes.pnid.old", "; their copy\r\n");
    Spit(folder / ".brimtick.lock", "");
    ASSERT_EQ(::chmod((folder / ".brimtick.lock").c_str(), 0666), 0);
    for (const char* file : {"notes.pnid", "notes.pnid.old"}) {
        ASSERT_EQ(::chown((folder / file).c_str(), kSomeoneElse, kSomeoneElse), 0);
        ASSERT_EQ(::chmod((folder / file).c_str(), 0666), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        const std::string was = Slurp(notes);
        const std::string told = AsNobody([&] {
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            EditOptions options;
            std::string notice;
            options.notice = [&](const std::string& text) { notice = text; };
            WriteProfileStruct(id, "creation", kRecord, notes.string(), options);
            throw Error(notice);
        });
        const std::vector<std::string> kept = Entries(data / "brimtick");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(told.ends_with("its notes as they were are kept in " +
                                   (data / "brimtick" / kept.front()).string()))
            << told;
        // The one copy of this folder's file there: notes.pnid.TAG.old.
        EXPECT_EQ(std::count(kept.front().begin(), kept.front().end(), '.'), 3) << kept.front();
        EXPECT_EQ(Slurp(data / "brimtick" / kept.front()), was);
        EXPECT_EQ(Slurp(folder / "notes.pnid.old"), "; their copy\r\n");
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"notes.pnid", "notes.pnid.old"}));
    }
}

// Where the last copy's name cannot be taken anywhere (a folder has it, and
// the notes are in the user's data folder itself), the copy stays under a
// name of its own, which the user is told.
TEST(WriteProfileStruct, AWriteInPlaceWhoseCopyCannotTakeTheLastNameNamesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path folder = data / "brimtick";
    fs::create_directories(folder);
    fs::permissions(dir.path(), fs::perms(0755));
    ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    const fs::path notes = folder / "notes.pnid";
    Spit(notes, "; theirs\r\n[a]\r\n");
    ASSERT_EQ(::chown(notes.c_str(), kSomeoneElse, kSomeoneElse), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
    fs::create_directories(folder / "notes.pnid.old" / "inside");
    const std::string told = AsNobody([&] {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        EditOptions options;
        std::string notice;
        options.notice = [&](const std::string& text) { notice = text; };
        WriteProfileStruct("a", "creation", kRecord, notes.string(), options);
        throw Error(notice);
    });
    std::vector<std::string> copies = Entries(folder);
    std::erase(copies, "notes.pnid");
    std::erase(copies, "notes.pnid.old");
    ASSERT_EQ(copies.size(), 1u) << told;
    EXPECT_TRUE(
        told.ends_with("its notes as they were are kept in " + (folder / copies[0]).string()))
        << told;
    EXPECT_EQ(Slurp(folder / copies[0]), "; theirs\r\n[a]\r\n");
}

// The new content is made as it is written: what it refuses late in the
// file is found before a write in place touches the file or keeps a copy.
TEST(WriteProfileStruct, ALateRefusalOfAWriteInPlaceTouchesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const fs::path notes = folder / "notes.pnid";
    const std::string before =
        "[a]\r\nk=1\r\n" + std::string(4000, ';') + "\r\n" + std::string("[late\0r]\r\n", 10);
    Spit(notes, before);
    Spit(folder / ".brimtick.lock", "");
    ASSERT_EQ(::chmod((folder / ".brimtick.lock").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);  // no new file there: written in place
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
    const std::string error = AsNobody([&] {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        WriteProfileStruct("late", "creation", kRecord, notes.string());
    });
    EXPECT_NE(error.find("is read differently by Windows and by Wine"), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was written"), std::string::npos) << error;
    EXPECT_EQ(Slurp(notes), before);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.pnid"});
    EXPECT_TRUE(Entries(data).empty());
}

TEST(WriteProfileStruct, AReadOnlyFolderLeavesTheFileAsItWas) {
    TempDir dir;
    const fs::path folder = dir.path() / "notes";
    fs::create_directory(folder);
    const std::string before = "; mine\r\n[a]\r\ncreation=00\r\n";
    Spit(folder / "notes.pnid", before);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(folder / "notes.pnid", fs::perms(0666));
    fs::permissions(folder, fs::perms(0555));
    EXPECT_EQ(AsNobody([&] {
                  WriteProfileStruct("a", "creation", kRecord, (folder / "notes.pnid").string());
              }),
              "cannot make the lock file .brimtick.lock in " + folder.string() +
                  ": Permission denied; nothing was written");
    EXPECT_EQ(Slurp(folder / "notes.pnid"), before);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.pnid"});
}

// In a sticky folder anyone may write in, another user can plant a link to
// a file of yours under the name you are about to write. Such a link is
// followed only when the kernel's protected_symlinks would follow it,
// whatever that switch says, and a refused one is named.
TEST(WriteProfileStruct, FollowsALinkInASharedFolderOnlyAsTheKernelWould) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
    constexpr uid_t kRoot = 0;
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t link_owner;
        const char* link;  // in the shared folder, to home/private.rc
        bool followed;
    };
    const Case cases[] = {
        {"another user's, in a sticky folder", 01777, kSomeoneElse, "notes.pnid", false},
        {"another user's, to a folder on the way", 01777, kSomeoneElse, "in", false},
        {"the writer's own", 01777, kNobody, "notes.pnid", true},
        {"the folder owner's", 01777, kRoot, "notes.pnid", true},
        {"another user's, in a folder that is not sticky", 0777, kSomeoneElse, "notes.pnid", true},
        {"another user's, in a sticky folder only a group may write in", 01775, kSomeoneElse,
         "notes.pnid", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path home = dir.path() / "home";
        fs::create_directory(home);
        ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
        const fs::path secret = home / "private.rc";
        Spit(secret, "; private\n");
        ASSERT_EQ(::chown(secret.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        const fs::path shared = dir.path() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        const fs::path link = shared / c.link;
        fs::create_symlink(c.link == std::string("in") ? "../home" : "../home/private.rc", link);
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        const fs::path notes = c.link == std::string("in") ? link / "private.rc" : link;

        const std::string refusal =
            (fs::canonical(shared) / c.link).string() +
            " is a link that user 4321 made in a folder anyone may write in, where only links "
            "of yours or of the folder's owner are followed; it was not followed";
        const std::string expected = c.followed ? "no error" : refusal;
        // Only the write says what it did not do.
        EXPECT_EQ(AsNobody([&] { WriteProfileStruct("a", "creation", kRecord, notes.string()); }),
                  c.followed ? expected : expected + "; nothing was written");
        EXPECT_EQ(AsNobody([&] { ReadFile(notes.string()); }), expected);
        EXPECT_EQ(Slurp(secret) != "; private\n", c.followed);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// The links are followed once; a link that someone puts in the file's place
// later (here: between the write and the replace) is refused, not read.
TEST(WriteProfileStruct, ALinkPutInTheFilesPlaceLaterIsNotFollowed) {
    for (const bool file_exists : {false, true}) {
        SCOPED_TRACE(file_exists ? "over the file" : "where the file would be created");
        TempDir dir;
        Spit(dir / "private.rc", "; private\n");
        if (file_exists) Spit(dir / "notes.pnid", "[a]\r\n");
        EditOptions options;
        options.before_replace = [&] {
            std::error_code ec;
            fs::create_symlink("private.rc", dir.path() / "link", ec);
            fs::rename(dir.path() / "link", dir.path() / "notes.pnid", ec);
        };
        EXPECT_EQ(ErrorOf([&] {
                      WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options);
                  }),
                  "notes.pnid was replaced by a link while it was being opened; nothing was "
                  "written");
        EXPECT_EQ(Slurp(dir / "private.rc"), "; private\n");
        EXPECT_TRUE(fs::is_symlink(dir.path() / "notes.pnid"));
        EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"notes.pnid", "private.rc"}));
    }
}

// The mode and access control list of a file any program creates (0666).
struct Access {
    mode_t mode;
    std::string acl;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& access) {
    return out << std::oct << access.mode << std::dec << " " << test::Hex(access.acl);
}

Access AccessOf(const fs::path& path) {
    return {StatOf(path).st_mode & 07777, Xattr(path, "system.posix_acl_access")};
}

// A folder with a default access control list gives each new file its mode
// and access control list (the umask then counts for nothing). A new file of
// ours gets exactly what a file that another program creates there gets,
// and is private while its content is written.
TEST(WriteProfileStruct, ANewFileGetsWhatTheFoldersDefaultAclGives) {
    struct Case {
        const char* what;
        std::string default_acl;
    };
    const Case cases[] = {
        {"u::rw,g::rw,o::-", Acl({{1, 6, ~0u}, {4, 6, ~0u}, {0x20, 0, ~0u}})},
        {"u::rwx,g::rwx,o::rwx", Acl({{1, 7, ~0u}, {4, 7, ~0u}, {0x20, 7, ~0u}})},
        {"a named user with rw",
         Acl({{1, 6, ~0u}, {2, 6, kSomeoneElse}, {4, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}})},
        {"a named group, mask r",
         Acl({{1, 7, ~0u}, {4, 0, ~0u}, {8, 6, kSomeoneElse}, {0x10, 4, ~0u}, {0x20, 4, ~0u}})},
    };
    const mode_t old_mask = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", c.default_acl.data(),
                             c.default_acl.size(), 0),
                  0);
        const int probe = ::open((dir.path() / "probe").c_str(), O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(probe, 0);
        ::close(probe);

        static Access while_written;
        RestoreCalls restore;
        fsys::Calls().openat = [](int folder, const char* name, int flags, mode_t mode) {
            const int fd = ::openat(folder, name, flags, mode);
            while_written = AccessOf(fs::path("/proc/self/fd") / std::to_string(fd));
            return fd;
        };
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
        EXPECT_EQ(AccessOf(dir.path() / "notes.pnid"), AccessOf(dir.path() / "probe"));
        EXPECT_EQ(while_written.mode & 077, 0u) << while_written;
    }
    ::umask(old_mask);
}

// A file made before the folder got its default access control list keeps
// its own access: the list a new copy takes from the folder is dropped.
TEST(WriteProfileStruct, AnOldFileKeepsItsAccessInAFolderWithADefaultAcl) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    ASSERT_EQ(::chmod((dir / "notes.pnid").c_str(), 0640), 0);
    const Access before = AccessOf(dir.path() / "notes.pnid");
    ASSERT_EQ(before.acl, "none");
    ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", SomeAcl().data(),
                         SomeAcl().size(), 0),
              0);
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    EXPECT_EQ(AccessOf(dir.path() / "notes.pnid"), before);
}

// Some file systems (network ones, FUSE) answer the kernel's copy with
// nothing copied and no error before the end of the file: the rest is read
// and written instead, and the new file is the one a full copy makes.
TEST(WriteProfileStruct, AKernelCopyThatStopsShortIsFinishedByReading) {
    // A note at the start, and more after it than the kernel is asked to copy.
    const std::string before =
        "[a]\r\nk=1\r\n" + std::string(3'000'000, ';') + "\r\n[b]\r\nx=1\r\n";
    TempDir dir;
    Spit(dir / "whole.pnid", before);
    WriteProfileStruct("a", "creation", kRecord, dir / "whole.pnid");
    const std::string expected = Slurp(dir / "whole.pnid");
    ASSERT_EQ(expected.size(), before.size() + 45);

    static int calls;
    static int copies;  // calls that copy before the file system stops
    for (const int copying : {0, 1}) {
        SCOPED_TRACE(copying);
        Spit(dir / "notes.pnid", before);
        RestoreCalls restore;
        calls = 0;
        copies = copying;
        fsys::Calls().copy_file_range = [](int in, off64_t* in_at, int out, off64_t* out_at,
                                           std::size_t count, unsigned flags) -> ssize_t {
            if (calls++ >= copies) return 0;
            return ::copy_file_range(in, in_at, out, out_at, std::min<std::size_t>(count, 1 << 20),
                                     flags);
        };
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
        EXPECT_GT(calls, 0);
        const std::string after = Slurp(dir / "notes.pnid");
        EXPECT_EQ(after.size(), expected.size());
        EXPECT_TRUE(after == expected);
    }
}

// A large new file is given to the disk to write a stretch at a time as it
// is made, by the kernel's copy or by reading and writing, and lands whole
// whether the file system takes that or refuses it. A copy that fails
// once the disk has started leaves the file as it was and nothing beside it.
TEST(WriteProfileStruct, ALargeFileIsWrittenBackAsItIsMade) {
    std::string before = "[a]\r\nk=1\r\n";
    for (int i = 0; i < 420'000; ++i) before += std::string(98, ';') + "\r\n";
    before += "[b]\r\nx=1\r\n";
    TempDir dir;
    Spit(dir / "notes.pnid", before);
    static std::vector<std::pair<off_t, off_t>> asked;  // by the helper, read after its end
    static std::atomic<bool> helped;
    static bool file_kept_open;  // through the helper's first call, a slow one
    static bool refuse_write_back;
    static bool kernel_copies;
    static int copies;
    struct Case {
        bool kernel_copies;
        bool refuse_write_back;
    };
    const std::string expected =
        "[a]\r\nk=1\r\ncreation=" + std::string(kValue) + "\r\n" + before.substr(10);
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.kernel_copies ? "kernel copies" : "reads and writes") +
                     (c.refuse_write_back ? ", write-back refused" : ""));
        Spit(dir / "notes.pnid", before);
        RestoreCalls restore;
        asked.clear();
        helped = false;
        file_kept_open = false;
        copies = 0;
        refuse_write_back = c.refuse_write_back;
        kernel_copies = c.kernel_copies;
        fsys::Calls().sync_file_range = [](int fd, off_t at, off_t count, unsigned flags) {
            asked.emplace_back(at, count);
            if (asked.size() == 1) {
                // The flush and the close come while this call lasts: the
                // file must stay open, and the same file, until it returns.
                struct stat first {};
                struct stat last {};
                const bool open = ::fstat(fd, &first) == 0;
                helped = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                file_kept_open = open && ::fstat(fd, &last) == 0 && last.st_ino == first.st_ino &&
                                 last.st_dev == first.st_dev;
            }
            helped = true;
            if (refuse_write_back) {
                errno = EINVAL;
                return -1;
            }
            return ::sync_file_range(fd, at, count, flags);
        };
        fsys::Calls().copy_file_range = [](int in, off64_t* in_at, int out, off64_t* out_at,
                                           std::size_t count, unsigned flags) -> ssize_t {
            if (!kernel_copies) {
                errno = EXDEV;
                return -1;
            }
            // Past 32 MB (four stretches) the helper has been asked; on a
            // busy machine it might first be told to stop, which is no
            // fault, but leaves nothing to look at.
            if (++copies == 5) {
                for (int i = 0; i < 1000 && !helped; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return ::copy_file_range(in, in_at, out, out_at, count, flags);
        };
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
        const std::string after = Slurp(dir / "notes.pnid");
        EXPECT_TRUE(after == expected);
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
        if (c.refuse_write_back) {
            EXPECT_EQ(asked.size(), 1u);  // and asked no more
            continue;
        }
        // Reading and writing, the helper may have been told to stop first.
        if (!c.kernel_copies && asked.empty()) continue;
        // Stretches one after the other from the start, of 8 MB or more,
        // once the file has grown past 32 MB; those asked for while the
        // helper was busy are asked for as one.
        ASSERT_FALSE(asked.empty());
        EXPECT_TRUE(file_kept_open);
        EXPECT_EQ(asked[0].first, 0);
        EXPECT_GE(asked[0].second, off_t{32} << 20);
        for (std::size_t i = 1; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].first, asked[i - 1].first + asked[i - 1].second);
            EXPECT_GE(asked[i].second, off_t{8} << 20);
        }
        EXPECT_LE(asked.back().first + asked.back().second, static_cast<off_t>(expected.size()));
    }

    // The disk has its first stretch when the copy fails.
    RestoreCalls restore;
    copies = 0;
    fsys::Calls().copy_file_range = [](int in, off64_t* in_at, int out, off64_t* out_at,
                                       std::size_t count, unsigned flags) -> ssize_t {
        if (++copies == 5) {
            errno = EIO;
            return -1;
        }
        return ::copy_file_range(in, in_at, out, out_at, count, flags);
    };
    Spit(dir / "notes.pnid", before);
    const std::string error =
        ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); });
    EXPECT_NE(error.find("cannot write a temporary file"), std::string::npos) << error;
    EXPECT_TRUE(Slurp(dir / "notes.pnid") == before);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

// New content handed on as random runs of the old bytes, bytes kept in
// hand and new pieces, short and long, in every order, while the kernel
// copies in full, in short steps with calls it breaks off, or not at all:
// the file gets its bytes in the order they were handed on.
TEST(EditFile, EveryMixOfOldKeptAndNewBytesIsWrittenInOrder) {
    std::mt19937 random(1218);
    const auto below = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Around each length the writer treats apart: a page, its own write, a
    // long run.
    const auto length = [&](std::size_t most) {
        static constexpr std::size_t kEdges[] = {1, 4096, 16 * 1024, 64 * 1024};
        const std::size_t edge = kEdges[below(std::size(kEdges))];
        return std::min(most, edge - std::min(edge, std::size_t{2}) + below(5));
    };
    TempDir dir;
    const fs::path notes = dir / "notes.pnid";
    std::string old(300 * 1024, '\0');
    for (char& c : old) c = static_cast<char>('a' + below(26));
    static int mode;
    static int calls;
    for (mode = 0; mode < 3; ++mode) {
        RestoreCalls restore;
        fsys::Calls().copy_file_range = [](int in, off64_t* in_at, int out, off64_t* out_at,
                                           std::size_t count, unsigned flags) -> ssize_t {
            if (mode == 2) {
                errno = EXDEV;
                return -1;
            }
            if (mode == 1 && ++calls % 3 == 0) {
                errno = EINTR;
                return -1;
            }
            if (mode == 1) count = std::min<std::size_t>(count, 5000);
            return ::copy_file_range(in, in_at, out, out_at, count, flags);
        };
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("kernel copies " + std::to_string(mode) + ", round " +
                         std::to_string(round));
            Spit(notes, old);
            std::string expected;
            EditFile(notes.string(), [&](ByteSource&) {
                NewContent content;
                content.produce = [&](ByteSource&, ContentSink& sink) {
                    expected.clear();
                    // Bytes in hand as a piece holds them: valid until the
                    // piece is done, then read over.
                    std::string piece;
                    piece.reserve(4 << 20);
                    const auto piece_done = [&] {
                        sink.PieceDone();
                        std::fill(piece.begin(), piece.end(), '#');
                        piece.clear();
                    };
                    std::uint64_t at = below(old.size());  // old bytes go on from here, or not
                    for (int n = 1 + static_cast<int>(below(30)); n > 0; --n) {
                        const std::size_t kind = below(4);
                        if (kind == 3 || at >= old.size()) at = below(old.size());
                        const std::size_t count = length(old.size() - at);
                        const std::string_view bytes = std::string_view(old).substr(at, count);
                        if (kind == 0) {
                            sink.Old(at, at + count);
                        } else if (kind == 1) {
                            const std::size_t from = piece.size();
                            piece += bytes;
                            sink.Kept(at, std::string_view(piece).substr(from, count));
                            if (below(3) == 0) piece_done();
                        } else {
                            std::string made(length(100 * 1024), '\0');
                            for (char& c : made) c = static_cast<char>('A' + below(26));
                            sink.New(made);
                            expected += made;
                            continue;
                        }
                        expected += bytes;
                        at += count;
                    }
                    piece_done();
                };
                return content;
            });
            const std::string after = Slurp(notes);
            ASSERT_EQ(after.size(), expected.size());
            ASSERT_TRUE(after == expected);
        }
    }
}

// A stop right after the temporary file is created, before anything else
// happens, still leaves no temporary file.
TEST(EditFile, ASignalRightAfterTheTemporaryIsCreatedLeavesNone) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGTERM, SIG_DFL);
        RemoveTemporaryFilesOnSignals();
        fsys::Calls().openat = [](int folder, const char* name, int flags, mode_t mode) {
            const int fd = ::openat(folder, name, flags, mode);
            if (flags & O_CREAT) ::raise(SIGTERM);
            return fd;
        };
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
}

// A signal the program was started to ignore (nohup ignores SIGHUP) stays
// ignored: the handler that removes the temporary would end the program.
TEST(EditFile, ASignalThatWasIgnoredStaysIgnored) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGTERM, SIG_DFL);
        RemoveTemporaryFilesOnSignals();
        ::raise(SIGHUP);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// FAT through FUSE can change neither owner nor mode (ENOSYS). A replace
// that keeps both goes through; one that would change either is refused.
TEST(WriteProfileStruct, WithoutOwnersAndModesOnlyARealChangeIsRefused) {
    RestoreCalls restore;
    fsys::Calls().fchown = [](int, uid_t, gid_t) {
        errno = ENOSYS;
        return -1;
    };
    fsys::Calls().fchmod = [](int, mode_t) {
        errno = ENOSYS;
        return -1;
    };
    const mode_t old_mask = ::umask(022);
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        std::string message;
    };
    const Case cases[] = {
        {"the same owner and mode", 0600, ::geteuid(), "no error"},
        {"another mode", 0644, ::geteuid(),
         "cannot keep the permissions of notes.pnid: Function not implemented; nothing was "
         "written"},
        {"another owner", 0600, kSomeoneElse,
         "cannot keep the owner of notes.pnid: Function not implemented; nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
        TempDir dir;
        Spit(dir / "notes.pnid", "[a]\r\n");
        ASSERT_EQ(::chmod((dir / "notes.pnid").c_str(), c.mode), 0);
        ASSERT_EQ(::chown((dir / "notes.pnid").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
            c.message);
        EXPECT_EQ(Slurp(dir / "notes.pnid") != "[a]\r\n", c.message == "no error");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
    }
    // A new file gets the mode every new file there gets.
    TempDir dir;
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "new.pnid"); }),
              "no error");
    ::umask(old_mask);
}

// Windows' file attributes on NTFS through ntfs-3g, kept per file as the
// disk keeps them and shown only when asked for by name.
std::map<ino_t, std::string> g_ntfs_attributes;
constexpr const char* kNtfsAttributes = "system.ntfs_attrib_be";

ssize_t NtfsGet(int fd, const char* name, void* value, size_t size) {
    if (std::strcmp(name, kNtfsAttributes) != 0) return ::fgetxattr(fd, name, value, size);
    struct stat st {};
    ::fstat(fd, &st);
    const auto found = g_ntfs_attributes.find(st.st_ino);
    if (found == g_ntfs_attributes.end()) {
        errno = ENODATA;
        return -1;
    }
    if (size == 0) return static_cast<ssize_t>(found->second.size());
    if (size < found->second.size()) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(value, found->second.data(), found->second.size());
    return static_cast<ssize_t>(found->second.size());
}

int NtfsSet(int fd, const char* name, const void* value, size_t size, int flags) {
    if (std::strcmp(name, kNtfsAttributes) != 0) return ::fsetxattr(fd, name, value, size, flags);
    struct stat st {};
    ::fstat(fd, &st);
    g_ntfs_attributes[st.st_ino].assign(static_cast<const char*>(value), size);
    return 0;
}

// ntfs-3g lets anyone write a file with the read-only attribute and gives a
// new copy only the archive attribute. A read-only file is refused, as on
// Windows; the others (hidden, system, archive) stay.
TEST(WriteProfileStruct, KeepsWindowsAttributesOnNtfs) {
    RestoreCalls restore;
    fsys::Calls().fgetxattr = NtfsGet;
    fsys::Calls().fsetxattr = NtfsSet;
    struct Case {
        const char* what;
        std::string attributes;
        std::string message;
    };
    const Case cases[] = {
        {"read-only and archive", std::string("\0\0\0\x21", 4),
         "notes.pnid is read-only (its Read-only attribute is set; clear it in the file's "
         "Properties, or run attrib -r notes.pnid); nothing was written"},
        {"read-only alone", std::string("\0\0\0\x01", 4),
         "notes.pnid is read-only (its Read-only attribute is set; clear it in the file's "
         "Properties, or run attrib -r notes.pnid); nothing was written"},
        {"hidden and archive", std::string("\0\0\0\x22", 4), "no error"},
        {"hidden and system", std::string("\0\0\0\x06", 4), "no error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Spit(dir / "notes.pnid", "[a]\r\n");
        g_ntfs_attributes = {{StatOf(dir.path() / "notes.pnid").st_ino, c.attributes}};
        EXPECT_EQ(
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
            c.message);
        EXPECT_EQ(Slurp(dir / "notes.pnid") != "[a]\r\n", c.message == "no error");
        EXPECT_EQ(g_ntfs_attributes[StatOf(dir.path() / "notes.pnid").st_ino], c.attributes);
    }
}

// A small disk image of a foreign file system, mounted through FUSE for the
// scope where this machine lets us (root, /dev/fuse, the tools of
// tools/deps.sh); mounted() says whether it is.
class FuseDisk {
  public:
    FuseDisk(const fs::path& dir, const std::string& make, const std::string& mount)
        : path_(dir / "disk") {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return;
        const fs::path image = dir / "disk.img";
        Spit(image, "");
        fs::resize_file(image, 8 << 20);
        fs::create_directory(path_);
        const std::string command = make + " '" + image.string() + "' >/dev/null 2>&1 && " + mount +
                                    " '" + image.string() + "' '" + path_.string() +
                                    "' >/dev/null 2>&1";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~FuseDisk() {
        if (mounted_) std::system(("umount '" + path_.string() + "'").c_str());
    }
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
    bool mounted_ = false;
};

// The two cases above on real disks, where they can be mounted here.
TEST(WriteProfileStruct, OnRealNtfsAndFatDisks) {
    int mounted = 0;
    [&] {
        SCOPED_TRACE("NTFS through ntfs-3g");
        TempDir dir;
        const FuseDisk disk(dir.path(), "mkntfs -F -Q -q", "ntfs-3g");
        if (!disk.mounted()) return;
        ++mounted;
        const std::string notes = disk / "notes.pnid";
        for (const auto& [attributes, message] :
             {std::pair{
                  std::string("\0\0\0\x21", 4),
                  "notes.pnid is read-only (its Read-only attribute is set; clear it in the file's "
                  "Properties, or run attrib -r notes.pnid); nothing was written"},
              std::pair{std::string("\0\0\0\x22", 4), "no error"}}) {
            Spit(notes, "[a]\r\n");
            ASSERT_EQ(::setxattr(notes.c_str(), kNtfsAttributes, attributes.data(), 4, 0), 0);
            EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, notes); }),
                      message);
            EXPECT_EQ(Xattr(notes, kNtfsAttributes), attributes);
            ASSERT_EQ(::setxattr(notes.c_str(), kNtfsAttributes, "\0\0\0\x20", 4, 0), 0);
        }
        WriteProfileStruct("a", "creation", kRecord, disk / "new.pnid");
        EXPECT_EQ(Slurp(disk / "new.pnid"), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    }();
    [&] {
        SCOPED_TRACE("FAT through fusefat");
        TempDir dir;
        const FuseDisk disk(dir.path(), "mkfs.vfat", "fusefat -o rw+");
        if (!disk.mounted()) return;
        ++mounted;
        Spit(disk / "notes.pnid", "[a]\r\n");
        WriteProfileStruct("a", "creation", kRecord, disk / "notes.pnid");
        WriteProfileStruct("a", "creation", kRecord, disk / "new.pnid");
        for (const char* name : {"notes.pnid", "new.pnid"})
            EXPECT_EQ(Slurp(disk / name), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    }();
    if (mounted == 0) GTEST_SKIP() << "cannot mount an NTFS or FAT disk here";
}

// A pipe would block the opening (and every writer waiting for our lock), a
// device would be read forever or replaced by a plain file: each is refused
// at once, for reading and for writing, and stays what it was.
// The read is sized from the file, but a file may hold more than its size
// said when it was opened (it grew meanwhile); one the kernel makes as it
// is read says 0.
TEST(ReadFile, ReadsAFileToItsEndWhateverItsSizeSaid) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(StatOf("/proc/self/cmdline").st_size, 0);
    ASSERT_GT(expected.size(), 8u);
    EXPECT_EQ(ReadFile("/proc/self/cmdline"), expected);
}

TEST(WriteProfileStruct, RefusesAnythingButARegularFileAtOnce) {
    ::alarm(20);  // a hang fails the test instead of stalling the run
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string message;
        mode_t kind;
    };
    const Case cases[] = {
        {"a named pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); },
         "notes.pnid is a named pipe, not a file", S_IFIFO},
        {"a socket",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(fd);
         },
         "notes.pnid is a socket, not a file", S_IFSOCK},
        // Root makes a device of its own (a null device), so that a fault
        // cannot harm the machine's; anyone else links to the endless one.
        {"a link to a character device",
         [](const fs::path& p) {
             if (::geteuid() == 0) {
                 ::mknod((p.parent_path() / "device").c_str(), S_IFCHR | 0666, makedev(1, 3));
                 fs::create_symlink("device", p);
             } else {
                 fs::create_symlink("/dev/zero", p);
             }
         },
         "device is a character device, not a file", S_IFCHR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const fs::path notes = folder.path() / "notes.pnid";
        c.make(notes);
        const std::string message = ::geteuid() != 0 && c.kind == S_IFCHR
                                        ? "zero is a character device, not a file"
                                        : c.message;
        EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, notes.string()); }),
                  message + "; nothing was written");
        EXPECT_EQ(ErrorOf([&] { ReadFile(notes.string()); }), message);
        EXPECT_EQ(StatOf(notes).st_mode & S_IFMT, c.kind);
        // The next writer in the folder is not held up either.
        WriteProfileStruct("a", "creation", kRecord, (folder.path() / "creations.pn").string());
    }
    ::alarm(0);
}

TEST(EditFile, WritersInSeveralProcessesAllLand) {
    TempDir dir;
    Spit(dir / "notes.pnid", "; shared\r\n");
    constexpr int kProcesses = 4;
    constexpr int kWrites = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                for (int i = 0; i < kWrites; ++i)
                    WriteProfileStruct("p" + std::to_string(p) + "n" + std::to_string(i),
                                       "creation", kRecord, dir / "notes.pnid");
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto profile = ReadProfile(Slurp(dir / "notes.pnid"));
    EXPECT_EQ(profile.size(), static_cast<std::size_t>(kProcesses * kWrites));
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kWrites; ++i) {
            const auto* section =
                FindSection(profile, "p" + std::to_string(p) + "n" + std::to_string(i));
            ASSERT_NE(section, nullptr) << "lost write " << p << "/" << i;
            EXPECT_EQ(*FindValue(*section, "creation"), kValue);
        }
    }
}

// A writer stopped by a signal at a random moment of one write leaves the
// whole old file or the whole new one. Both outcomes must occur, or the
// moments missed the write. SIGKILL can leave a temporary file, which the
// next writer removes; SIGTERM and SIGINT leave none at all.
TEST(EditFile, AWriterStoppedAtAnyMomentLeavesAWholeFileAndNoLitter) {
    TempDir dir;
    std::string base;
    for (int i = 0; i < 10000; ++i)
        base += "[n" + std::to_string(i) + "]\r\ntitle=" + std::string(80, 'x') + "\r\n";
    Spit(dir / "notes.pnid", base);
    // How long one write takes here, so that the signals fall before,
    // during and after it.
    const auto start = std::chrono::steady_clock::now();
    WriteProfileStruct("n0", "creation", kRecord, dir / "notes.pnid");
    base = Slurp(dir / "notes.pnid");
    const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    std::mt19937 random(12345);
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        int old_kept = 0, new_written = 0;
        // A machine that gets busier or quieter meanwhile moves the bound
        // until both outcomes have occurred.
        long longest = 2 * one_write;
        for (int round = 0; round < 200 && (old_kept < 3 || new_written < 3); ++round) {
            const std::string key = "k" + std::to_string(signal) + "r" + std::to_string(round);
            const pid_t child = ::fork();
            if (child == 0) {
                // Ends the child even where the test was started to ignore it.
                std::signal(signal, SIG_DFL);
                RemoveTemporaryFilesOnSignals();
                WriteProfileStruct(key, "creation", kRecord, dir / "notes.pnid");
                ::pause();  // written: wait to be stopped like the others
                ::_exit(0);
            }
            ::usleep(
                static_cast<useconds_t>(std::uniform_int_distribution<long>(0, longest)(random)));
            ::kill(child, signal);
            ::waitpid(child, nullptr, 0);
            const std::string now = Slurp(dir / "notes.pnid");
            ASSERT_TRUE(now.starts_with(base)) << "round " << round << ": a torn file";
            const auto profile = ReadProfile(now);
            const auto* section = FindSection(profile, key);
            if (section == nullptr) {
                ++old_kept;
                if (new_written < 3) longest += longest / 4;
            } else {
                ++new_written;
                if (old_kept < 3) longest = std::max(longest - longest / 5, 1000L);
                ASSERT_NE(FindValue(*section, "creation"), nullptr);
                EXPECT_EQ(*FindValue(*section, "creation"), kValue);
            }
            if (signal != SIGKILL) {
                ASSERT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"})
                    << "round " << round;
            }
        }
        std::printf("%s: %d old, %d new\n", strsignal(signal), old_kept, new_written);
        EXPECT_GE(old_kept, 3) << "no signal came before a write ended";
        EXPECT_GE(new_written, 3) << "no signal came after a write ended";
        WriteProfileStruct("n1", "creation", kRecord, dir / "notes.pnid");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
        base = Slurp(dir / "notes.pnid");
    }
}

}  // namespace
}  // namespace brimtick
