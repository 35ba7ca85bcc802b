// The file on disk: atomic replace, kept permissions and links, clear
// failures that leave the file alone, and writers that do not lose updates.

#include "profile_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "error.h"
#include "support.h"

namespace brimtick {
namespace {

namespace fs = std::filesystem;
using test::Slurp;
using test::Spit;
using test::TempDir;

const std::uint8_t kRecord[16] = {0xDA, 0x07, 0x06, 0x00, 0x02, 0x00, 0x0F, 0x00,
                                  0x0C, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xF4, 0x01};
const char* kValue = "DA07060002000F000C001E000000F40117";

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(WriteProfileStruct, CreatesAMissingFileWithCrlfAndNoMark) {
    TempDir dir;
    WriteProfileStruct("Creations", "2010.06.15_12-30-00_creation", kRecord, dir / "creations.pn");
    EXPECT_EQ(Slurp(dir / "creations.pn"),
              std::string("[Creations]\r\n2010.06.15_12-30-00_creation=") + kValue + "\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"creations.pn"})
        << "a temporary file was left";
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

TEST(WriteProfileStruct, ReplacesTheFileALinkPointsAtAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    Spit(dir / "real/notes.pnid", "[a]\r\n");
    fs::create_symlink("real/notes.pnid", dir.path() / "link.pnid");
    WriteProfileStruct("a", "creation", kRecord, dir / "link.pnid");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.pnid"));
    EXPECT_EQ(Slurp(dir / "real/notes.pnid"), std::string("[a]\r\ncreation=") + kValue + "\r\n");
}

TEST(WriteProfileStruct, FailuresNameTheFileAndTheReason) {
    TempDir dir;
    EXPECT_EQ(
        ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "missing/notes.pnid"); }),
        "cannot write notes.pnid: No such file or directory");
    fs::create_directory(dir.path() / "notes.pnid");
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
              "cannot read notes.pnid: Is a directory");
}

// Root may write anywhere, so the refusal is provoked as an ordinary user.
TEST(WriteProfileStruct, AReadOnlyFolderLeavesTheFileAsItWas) {
    TempDir dir;
    const fs::path folder = dir.path() / "notes";
    fs::create_directory(folder);
    const std::string before = "; mine\r\n[a]\r\ncreation=00\r\n";
    Spit(folder / "notes.pnid", before);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(folder / "notes.pnid", fs::perms(0644));
    fs::permissions(folder, fs::perms(0555));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        const std::string message = ErrorOf([&] {
            WriteProfileStruct("a", "creation", kRecord, (folder / "notes.pnid").string());
        });
        if (::write(pipe_fds[1], message.data(), message.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[256] = {};
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    EXPECT_STREQ(buffer, "cannot write notes.pnid: Permission denied");
    EXPECT_EQ(Slurp(folder / "notes.pnid"), before);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.pnid"});
}

TEST(EditFile, AnEditThatThrowsWritesNothing) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    EXPECT_EQ(ErrorOf([&] {
                  EditFile(dir / "notes.pnid",
                           [](std::string_view) -> NewContent { throw Error("no"); });
              }),
              "no");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

// Another program saves the file after our read: we must start over from its
// version, not put ours over it.
TEST(EditFile, AChangeByAnotherProgramIsNotLost) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    int changes = 0;
    EditOptions options;
    options.before_replace = [&] {
        if (changes++ == 0) Spit(dir / "notes.pnid", "[a]\r\n[theirs]\r\nx=1\r\n");
    };
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Slurp(dir / "notes.pnid"),
              std::string("[a]\r\ncreation=") + kValue + "\r\n[theirs]\r\nx=1\r\n");
}

TEST(EditFile, AFileThatKeepsChangingIsReportedAndLeftToTheOtherProgram) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    int changes = 0;
    EditOptions options;
    options.before_replace = [&] {
        Spit(dir / "notes.pnid", "[theirs" + std::to_string(changes++) + "]\r\n");
    };
    EXPECT_EQ(
        ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options); }),
        "notes.pnid kept changing while it was being written; nothing was written");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[theirs4]\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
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

// A writer killed at random moments leaves the whole old file or the whole
// new one, never a torn one.
TEST(EditFile, AKillAtAnyMomentLeavesAWholeFile) {
    TempDir dir;
    std::string base;
    for (int i = 0; i < 2000; ++i)
        base += "[n" + std::to_string(i) + "]\r\ntitle=" + std::string(40, 'x') + "\r\n";
    Spit(dir / "notes.pnid", base);
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i)
                WriteProfileStruct("k" + std::to_string(i % 7), "creation", kRecord,
                                   dir / "notes.pnid");
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = Slurp(dir / "notes.pnid");
        ASSERT_EQ(now.substr(0, base.size()), base) << "round " << round;
        const auto profile = ReadProfile(now);
        for (std::size_t s = 2000; s < profile.size(); ++s)
            EXPECT_EQ(*FindValue(profile[s], "creation"), kValue);
    }
}

}  // namespace
}  // namespace brimtick
