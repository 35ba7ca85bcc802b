// The file on disk, on every platform: atomic replace, refusals that leave the
// file alone, no temporary file left behind, and no update of another
// program lost. Linux- and Windows-only cases are in profile_file_posix_test
// and profile_file_windows_test.

#include "profile_file.h"

#include <gtest/gtest.h>

#include "error.h"
#include "file_system.h"
#include "support.h"
#include "temporary_name.h"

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
using namespace std::chrono_literals;

TEST(WriteProfileStruct, CreatesAMissingFileWithCrlfAndNoMark) {
    TempDir dir;
    WriteProfileStruct("Creations", "2010.06.15_12-30-00_creation", kRecord, dir / "creations.pn");
    EXPECT_EQ(Slurp(dir / "creations.pn"),
              std::string("[Creations]\r\n2010.06.15_12-30-00_creation=") + kValue + "\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"creations.pn"})
        << "a temporary file was left";
}

// Each refusal names what is wrong, writes nothing and leaves nothing behind.
TEST(WriteProfileStruct, RefusesWhatCannotBeReplacedSafely) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing";
    EXPECT_EQ(ErrorOf([&] {
                  WriteProfileStruct("a", "creation", kRecord, (missing / "notes.pnid").string());
              }),
              "there is no folder " + missing.string() + "; nothing was written");

    fs::create_directory(dir.path() / "notes.pnid");
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
              "notes.pnid is a folder, not a file; nothing was written");
    EXPECT_EQ(ErrorOf([&] { ReadFile(dir / "notes.pnid"); }), "notes.pnid is a folder, not a file");
    fs::remove(dir.path() / "notes.pnid");

    // Replacing one name of a hard-linked file would leave the others with
    // the old content.
    Spit(dir / "notes.pnid", "[a]\r\n");
    fs::create_hard_link(dir.path() / "notes.pnid", dir.path() / "other.pnid");
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
              "notes.pnid has 1 other name(s) (hard links), which would keep the old content; "
              "nothing was written");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"notes.pnid", "other.pnid"}));
}

// A writer that was killed left its temporary file; the next one, holding
// the writers' lock, knows it is stale. Files that only look alike stay.
TEST(WriteProfileStruct, RemovesTemporaryFilesThatAKilledWriterLeft) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    for (const char* name : {".notes.pnid.123456.tmp", ".notes.pnid.7.tmp", ".notes.pnid.x7.tmp",
                             ".notes.pnid..tmp", ".other.pnid.123.tmp", "notes.pnid.1.tmp"})
        Spit(dir / name, std::string(1000, 'x'));
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{".notes.pnid..tmp", ".notes.pnid.x7.tmp",
                                        ".other.pnid.123.tmp", "notes.pnid", "notes.pnid.1.tmp"}));
}

// With the file missing, a temporary file may be all that is left of it
// (a replace that removed the file and was stopped before it moved the new
// one in): it stays for the user to rescue.
TEST(WriteProfileStruct, KeepsTemporaryFilesWhileTheFileIsMissing) {
    TempDir dir;
    Spit(dir / ".notes.pnid.123456.tmp", "[theirs]\r\n");
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{".notes.pnid.123456.tmp", "notes.pnid"}));
}

// What a writer makes is what the next one recognises, as the copy it is;
// nothing that only looks alike.
TEST(TemporaryName, WhatIsMadeIsRecognisedAndNothingElse) {
    using fsys::Copy;
    EXPECT_EQ(fsys::TemporaryName("notes.pnid", 123, Copy::kNew), ".notes.pnid.123.tmp");
    for (const Copy copy : {Copy::kNew, Copy::kOld})
        for (const std::uint32_t number : {0u, 4294967295u})
            EXPECT_EQ(fsys::TemporaryCopyOf(fsys::TemporaryName("notes.pnid", number, copy),
                                            "notes.pnid"),
                      copy);
    for (const char* entry :
         {".notes.pnid..tmp", ".notes.pnid.x7.tmp", ".notes.pnid.7.txt", ".notes.pnid.7.tmp.old",
          ".notes.pnid.tmp", "notes.pnid.7.tmp", ".other.pnid.7.tmp", ".notes.pnid.7.bak.tmp",
          ".creations.pn.7.tmp"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(fsys::TemporaryCopyOf(entry, "notes.pnid"), std::nullopt);
    }
}

// A refusal of the content is the file's, said once with what was not done.
TEST(EditFile, AContentRefusalNamesTheFileAndThatNothingWasWritten) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    EXPECT_EQ(ErrorOf([&] {
                  EditFile(dir / "notes.pnid",
                           [](std::string_view) -> NewContent { throw ContentError("is odd"); });
              }),
              "notes.pnid is odd; nothing was written");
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

// Another writer of the folder, here a lock of its own in this process (each
// lock is a holder of its own, as each process is).
std::unique_ptr<fsys::FolderLock> OtherWriter(const TempDir& dir) {
    auto lock = std::make_unique<fsys::FolderLock>(fsys::PathOf(dir.path().string()),
                                                   fsys::FolderLock::Mode::kWrite);
    if (!lock->TryLock()) throw Error("the other writer found the folder locked");
    return lock;
}

// While another writer holds the folder, ours waits, telling the caller, and
// leaves alone the temporary file the other one may be about to rename; at
// its bound it gives up, naming the folder, with nothing written.
TEST(EditFile, WaitsForAnotherWriterAndGivesUpAtItsBound) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    Spit(dir / ".notes.pnid.123.tmp", "theirs");
    const auto theirs = OtherWriter(dir);
    EditOptions options;
    options.lock_wait.limit = 300ms;
    std::vector<std::string> told;
    options.lock_wait.waiting = [&](const std::string& folder, std::chrono::milliseconds) {
        told.push_back(folder);
    };
    const std::string message =
        ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options); });
    const std::string folder = dir.path().filename().string();
    EXPECT_TRUE(message.starts_with("another writer kept the folder ")) << message;
    EXPECT_NE(message.find(folder + " locked for 300 ms; try again once it is done, or end the "
                                    "program that holds "),
              std::string::npos)
        << message;
    EXPECT_TRUE(message.ends_with(".brimtick.lock; nothing was written")) << message;
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.front().ends_with(folder)) << told.front();
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{".notes.pnid.123.tmp", "notes.pnid"}));
}

TEST(EditFile, WritesOnceTheOtherWriterLetsGo) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    auto theirs = OtherWriter(dir);
    EditOptions options;
    int calls = 0;
    options.lock_wait.waiting = [&](const std::string&, std::chrono::milliseconds) {
        ++calls;
        theirs.reset();
    };
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Slurp(dir / "notes.pnid"), std::string("[a]\r\ncreation=") + kValue + "\r\n");
}

// The lock file is made by the first writer and then stays, empty: removing
// it would race with a writer that has just opened it.
TEST(EditFile, KeepsTheFoldersLockFile) {
    TempDir dir;
    const fs::path lock = dir.path() / fsys::kLockFileName;
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    ASSERT_TRUE(fs::is_regular_file(lock));
    WriteProfileStruct("Creations", "k", kRecord, dir / "creations.pn");
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_EQ(fs::file_size(lock), 0u);
}

// Wine's ReplaceFileW leaves no file under the name for a moment: a reader
// waits for a writer of ours at work, and finds the file it leaves.
TEST(ReadFile, WaitsForAWriterAtWork) {
    TempDir dir;
    auto theirs = OtherWriter(dir);
    LockWait wait;
    wait.waiting = [&](const std::string&, std::chrono::milliseconds) {
        Spit(dir / "notes.pnid", "[a]\r\n");
        theirs.reset();
    };
    EXPECT_EQ(ReadFile(dir / "notes.pnid", wait), "[a]\r\n");
    fs::remove(dir.path() / "notes.pnid");
    EXPECT_EQ(ReadFile(dir / "notes.pnid"), std::nullopt);
}

}  // namespace
}  // namespace brimtick
