// The file on disk, on Linux: who may read and write it is kept or nothing is
// written; what is not a regular file is refused at once; writers in several
// processes, killed ones among them, leave a whole file and no litter.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "error.h"
#include "file_system.h"
#include "profile_file.h"
#include "support.h"

namespace brimtick {
namespace {

namespace fs = std::filesystem;
using test::Entries;
using test::ErrorOf;
using test::kRecord;
using test::kValue;
using test::Slurp;
using test::Spit;
using test::TempDir;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSomeoneElse = 4321;

// Runs `action` in a child process as the user nobody (root may write
// anything, so refusals are provoked as an ordinary user) and returns what
// it threw.
std::string AsNobody(const std::function<void()>& action) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(3);
        const std::string message = ErrorOf(action);
        if (::write(fds[1], message.data(), message.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return message;
}

// A folder anyone may write in, for files that belong to someone else.
fs::path SharedFolder(const TempDir& dir) {
    const fs::path folder = dir.path() / "shared";
    fs::create_directory(folder);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0777));
    return folder;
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

// An access control list as the kernel stores it: user::rw-, user:4321:rw-,
// group::r--, mask::rw-, other::---.
std::string SomeAcl() {
    std::string acl;
    const auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] :
         {std::tuple{1u, 6u, ~0u}, std::tuple{2u, 6u, kSomeoneElse}, std::tuple{4u, 4u, ~0u},
          std::tuple{0x10u, 6u, ~0u}, std::tuple{0x20u, 0u, ~0u}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return acl;
}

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
// it is made as any new file, for all the umask lets through. One that its
// maker's umask closed to the others is named, and nothing is written.
TEST(FolderLock, TheLockFileIsForTheFoldersWriters) {
    TempDir dir;
    const fs::path folder = SharedFolder(dir);
    const fs::path lock = folder / ".brimtick.lock";
    const mode_t old_mask = ::umask(022);
    WriteProfileStruct("a", "creation", kRecord, (folder / "root.pnid").string());
    ::umask(old_mask);
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0644));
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

// What an ordinary user cannot write without changing who may read or write
// the file is refused, and the file stays as it was.
TEST(WriteProfileStruct, RefusesWhatWouldChangeWhoMayReadOrWriteTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up files of other users needs root";
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string message;
    };
    const Case cases[] = {
        {"read-only", kNobody, kNobody, 0444, "notes.pnid is read-only"},
        {"another user's, group-writable", kSomeoneElse, kNobody, 0664,
         "notes.pnid belongs to user 4321, and a new copy would belong to you; nothing was "
         "written"},
        {"a group the writer is not in", kNobody, kSomeoneElse, 0666,
         "notes.pnid belongs to the group 4321, which you are not in, and a new copy would not; "
         "nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path notes = SharedFolder(dir) / "notes.pnid";
        Spit(notes, "[a]\r\n");
        ASSERT_EQ(::chown(notes.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(notes.c_str(), c.mode), 0);
        const struct stat before = StatOf(notes);
        EXPECT_EQ(AsNobody([&] { WriteProfileStruct("a", "creation", kRecord, notes.string()); }),
                  c.message);
        const struct stat after = StatOf(notes);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(Slurp(notes), "[a]\r\n");
        EXPECT_EQ(Entries(notes.parent_path()), std::vector<std::string>{"notes.pnid"});
    }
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
    EXPECT_EQ(
        AsNobody([&] {
            WriteProfileStruct("a", "creation", kRecord, (folder / "notes.pnid").string());
        }),
        "cannot make the lock file .brimtick.lock in " + folder.string() + ": Permission denied");
    EXPECT_EQ(Slurp(folder / "notes.pnid"), before);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.pnid"});
}

// A pipe would block the opening (and every writer waiting for our lock), a
// device would be read forever or replaced by a plain file: each is refused
// at once, for reading and for writing, and stays what it was.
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
                  message);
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
    // A signal the tests were started ignoring (a shell's background job
    // ignores SIGINT) stays ignored in each child until it sets its handlers:
    // one that came sooner would be lost, and the child would wait forever.
    for (const int signal : {SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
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
        for (int round = 0; round < 200 && (old_kept < 3 || new_written < 3); ++round) {
            const std::string key = "k" + std::to_string(signal) + "r" + std::to_string(round);
            const pid_t child = ::fork();
            if (child == 0) {
                RemoveTemporaryFilesOnSignals();
                WriteProfileStruct(key, "creation", kRecord, dir / "notes.pnid");
                ::pause();  // written: wait to be stopped like the others
                ::_exit(0);
            }
            ::usleep(static_cast<useconds_t>(
                std::uniform_int_distribution<long>(0, 2 * one_write)(random)));
            ::kill(child, signal);
            ::waitpid(child, nullptr, 0);
            const std::string now = Slurp(dir / "notes.pnid");
            ASSERT_TRUE(now.starts_with(base)) << "round " << round << ": a torn file";
            const auto profile = ReadProfile(now);
            const auto* section = FindSection(profile, key);
            if (section == nullptr) {
                ++old_kept;
            } else {
                ++new_written;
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
