// The file on disk, on every platform: atomic replace, refusals that leave the
// file alone, no temporary file left behind, and no update of another
// program lost. Linux- and Windows-only cases are in profile_file_posix_test
// and profile_file_windows_test.

#include "profile_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "creation_writer.h"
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

// What a writer that stopped halfway left beside the file: a copy goes only
// where the file under the name provably holds its notes (the copy was made
// from that very file, or the file is the one the replace moved in); every
// other copy is kept under a name the user sees, and the write says so
// instead of writing. Files that only look alike stay as they are.
TEST(WriteProfileStruct, ACopyGoesOnlyWhereTheFileProvablyHoldsItsNotes) {
    using fsys::Copy;
    const std::string mine = "; mine\r\n[a]\r\n[b]\r\n";
    const std::string written = "; mine\r\n[a]\r\ncreation=" + std::string(kValue) + "\r\n[b]\r\n";
    const std::string kept_message =
        "a write that stopped halfway left notes beside notes.pnid "
        "that notes.pnid may lack: ";
    struct Case {
        const char* what;
        // The copy's name, from the index of the notes.pnid there now.
        std::function<std::string(std::uint64_t)> copy;
        std::vector<std::string> left;  // beside notes.pnid afterwards
        bool refused;                   // the write says what it kept, and writes nothing
    };
    const Case cases[] = {
        {"a new copy made from the file there: a writer killed before its replace",
         [](std::uint64_t at) { return fsys::TemporaryName("notes.pnid", 7, Copy::kNew, at); },
         {},
         false},
        {"a new copy made from another file",
         [](std::uint64_t at) { return fsys::TemporaryName("notes.pnid", 7, Copy::kNew, at + 1); },
         {"notes.pnid.7.new"},
         true},
        {"a new copy of an earlier version, which records nothing",
         [](std::uint64_t) { return fsys::TemporaryName("notes.pnid", 7, Copy::kNew); },
         {"notes.pnid.7.new"},
         true},
        {"an old copy whose replace moved the file there in",
         [](std::uint64_t at) {
             return fsys::TemporaryName("notes.pnid", 7, Copy::kOld, at + 5, at);
         },
         {},
         false},
        {"an old copy, and a notes.pnid made again since",
         [](std::uint64_t at) {
             return fsys::TemporaryName("notes.pnid", 7, Copy::kOld, at + 5, at + 1);
         },
         {"notes.pnid.7.old"},
         true},
        {"an old copy of an earlier version",
         [](std::uint64_t) { return fsys::TemporaryName("notes.pnid", 7, Copy::kOld); },
         {"notes.pnid.7.old"},
         true},
        {"look-alikes the user made",
         [](std::uint64_t) { return ".notes.pnid.x7.tmp"; },
         {".notes.pnid.x7.tmp"},
         false},
        {"look-alikes the user made",
         [](std::uint64_t) { return ".notes.pnid.7-1-2.tmp"; },
         {".notes.pnid.7-1-2.tmp"},
         false},
        {"look-alikes the user made",
         [](std::uint64_t) { return ".other.pnid.123.tmp"; },
         {".other.pnid.123.tmp"},
         false},
        {"look-alikes the user made",
         [](std::uint64_t) { return "notes.pnid.1.tmp"; },
         {"notes.pnid.1.tmp"},
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Spit(dir / "notes.pnid", mine);
        const auto at = fsys::IdentityOf(fsys::PathOf(dir / "notes.pnid"))->index;
        const std::string copy = c.copy(at);
        SCOPED_TRACE(std::string(c.what) + ": " + copy);
        Spit(dir / copy, "[theirs]\r\n");
        std::vector<std::string> left = c.left;
        left.push_back("notes.pnid");
        std::sort(left.begin(), left.end());
        const std::string error =
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); });
        EXPECT_EQ(Entries(dir.path()), left);
        if (!c.refused) {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(Slurp(dir / "notes.pnid"), written);
            continue;
        }
        EXPECT_TRUE(error.starts_with(kept_message)) << error;
        EXPECT_NE(error.find(c.left[0] + " (the notes "), std::string::npos) << error;
        EXPECT_TRUE(
            error.ends_with(" they are kept for you to compare with notes.pnid; nothing "
                            "was written"))
            << error;
        EXPECT_EQ(Slurp(dir / "notes.pnid"), mine);
        EXPECT_EQ(Slurp(dir / c.left[0]), "[theirs]\r\n");
        // Said once: the next write goes on, and the kept copy stays.
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
        EXPECT_EQ(Slurp(dir / "notes.pnid"), written);
        EXPECT_EQ(Entries(dir.path()), left);
    }
}

// With the file's name empty, an old copy is all that is left of the file (a
// replace stopped between its renames): every reader and writer puts it back
// before anything reads as missing. A new copy may be torn: it is kept in
// sight and named, and nothing says that there is no file or makes one.
TEST(WriteProfileStruct, WithTheNameEmptyTheNotesAreNeverTakenForMissing) {
    using fsys::Copy;
    const std::string mine = "; mine\r\n[a]\r\n";
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader" : "a writer");
        TempDir dir;
        WriteProfileStruct("z", "creation", kRecord, dir / "other.pnid");  // the lock file
        // The old copy of a replace stopped halfway, and its new copy made from it.
        Spit(dir / "old", mine);
        const auto at = fsys::IdentityOf(fsys::PathOf(dir / "old"))->index;
        fs::rename(dir.path() / "old",
                   dir.path() / fsys::TemporaryName("notes.pnid", 7, Copy::kOld, at, at + 1));
        Spit(dir / fsys::TemporaryName("notes.pnid", 7, Copy::kNew, at), mine + "x=1\r\n");
        if (reader)
            EXPECT_EQ(ReadFile(dir / "notes.pnid"), mine);
        else
            WriteProfileStruct("b", "creation", kRecord, dir / "notes.pnid");
        EXPECT_EQ(Slurp(dir / "notes.pnid").substr(0, mine.size()), mine);
        // The new copy was made from the old file now back under the name.
        EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"notes.pnid", "other.pnid"}));
    }
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader" : "a writer");
        TempDir dir;
        WriteProfileStruct("z", "creation", kRecord, dir / "other.pnid");
        Spit(dir / fsys::TemporaryName("notes.pnid", 7, Copy::kNew, 1), mine);
        const std::string error = ErrorOf([&] {
            if (reader)
                EXPECT_FALSE(FileExists(dir / "notes.pnid"));
            else
                WriteProfileStruct("b", "creation", kRecord, dir / "notes.pnid");
        });
        EXPECT_TRUE(error.starts_with("there is no notes.pnid in ")) << error;
        EXPECT_NE(error.find(", but a write that stopped halfway left its notes in "),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("notes.pnid.7.new (the notes as that write would have made them); "
                             "rename the one to keep to notes.pnid, or remove them to start a "
                             "new one"),
                  std::string::npos)
            << error;
        EXPECT_EQ(Entries(dir.path()),
                  (std::vector<std::string>{"notes.pnid.7.new", "other.pnid"}));
        EXPECT_EQ(Slurp(dir / "notes.pnid.7.new"), mine);
        // Named again as long as the name stays empty.
        EXPECT_NE(ErrorOf([&] { ReadFile(dir / "notes.pnid"); }).find("notes.pnid.7.new"),
                  std::string::npos);
    }
}

// What a writer makes is what the next one recognises, as the copy it is;
// nothing that only looks alike.
TEST(TemporaryName, WhatIsMadeIsRecognisedAndNothingElse) {
    using fsys::Copy;
    EXPECT_EQ(fsys::TemporaryName("notes.pnid", 123, Copy::kNew), ".notes.pnid.123.tmp");
    EXPECT_EQ(fsys::TemporaryName("notes.pnid", 123, Copy::kNew, 45), ".notes.pnid.123-45.tmp");
    EXPECT_EQ(fsys::TemporaryName("notes.pnid", 123, Copy::kOld, 45, 67),
              ".notes.pnid.123-45-67.bak");
    const auto record =
        fsys::TemporaryRecordOf(".notes.pnid.123-45-18446744073709551615.bak", "notes.pnid");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->number, "123");
    EXPECT_EQ(record->base, 45u);
    EXPECT_EQ(record->moved_in, 18446744073709551615u);
    EXPECT_EQ(fsys::KeptName("notes.pnid", *record), "notes.pnid.123.old");
    EXPECT_TRUE(fsys::IsKeptName("notes.pnid.123.old", "notes.pnid"));
    EXPECT_TRUE(fsys::IsKeptName("notes.pnid.123.new", "notes.pnid"));
    for (const char* other :
         {"notes.pnid.old", "notes.pnid.1x.new", "notes.pnid.1.bak", "notes.pnid"})
        EXPECT_FALSE(fsys::IsKeptName(other, "notes.pnid")) << other;
    for (const Copy copy : {Copy::kNew, Copy::kOld})
        for (const std::uint32_t number : {0u, 4294967295u})
            EXPECT_EQ(fsys::TemporaryCopyOf(fsys::TemporaryName("notes.pnid", number, copy),
                                            "notes.pnid"),
                      copy);
    for (const char* entry :
         {".notes.pnid..tmp", ".notes.pnid.x7.tmp", ".notes.pnid.7.txt", ".notes.pnid.7.tmp.old",
          ".notes.pnid.tmp", "notes.pnid.7.tmp", ".other.pnid.7.tmp", ".notes.pnid.7.bak.tmp",
          ".creations.pn.7.tmp", ".notes.pnid.7-1-2.tmp", ".notes.pnid.7--1.bak",
          ".notes.pnid.7-1-2-3.bak", ".notes.pnid.7-18446744073709551616.tmp",
          ".notes.pnid.7-x.tmp"}) {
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
                           [](ByteSource&) -> NewContent { throw ContentError("is odd"); });
              }),
              "notes.pnid is odd; nothing was written");
}

TEST(EditFile, AnEditThatThrowsWritesNothing) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    EXPECT_EQ(ErrorOf([&] {
                  EditFile(dir / "notes.pnid",
                           [](ByteSource&) -> NewContent { throw Error("no"); });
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

// What fails before the replace, be it no Error of ours (memory, the
// system's random source), is a refused write like any other: it says that
// nothing was written, and leaves the file and the folder as they were.
TEST(EditFile, AnyFailureBeforeTheReplaceSaysThatNothingWasWritten) {
    struct Case {
        std::function<void()> failure;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { throw std::bad_alloc(); },
         "not enough memory to write notes.pnid; nothing was written"},
        {[] { throw std::runtime_error("random_device failed"); },
         "random_device failed; nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        Spit(dir / "notes.pnid", "[a]\r\n");
        EditOptions options;
        options.before_replace = c.failure;
        std::string message;
        try {
            WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options);
        } catch (const WriteError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
    }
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
