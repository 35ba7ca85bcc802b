// The file on disk, on Windows (run under Wine): paths outside ASCII and
// beyond 260 characters, the read-only and hidden attributes, a file another
// program holds open, and the platform's own reader reading what we wrote.

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "creation_writer.h"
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

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::wstring Long(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

const CreationRecord kCreation{2010, 6, 2, 15, 12, 30, 0, 500};

// What the platform's reader finds under `section` / creation, if anything.
std::optional<SYSTEMTIME> PlatformReads(const fs::path& file, const wchar_t* section,
                                        const wchar_t* key = L"creation") {
    SYSTEMTIME read{};
    if (!GetPrivateProfileStructW(section, key, &read, sizeof read, file.wstring().c_str()))
        return std::nullopt;
    return read;
}

// Folders named in other scripts, as users name them.
TEST(WindowsPaths, FoldersOutsideAsciiWork) {
    TempDir dir;
    for (const char8_t* name : {u8"J\u00f6rg", u8"\u0414\u043c\u0438\u0442\u0440\u0438\u0439"}) {
        const fs::path folder = dir.path() / name;
        fs::create_directory(folder);
        Spit(folder / "notes.pnid", "; mine\r\n[note1]\r\ntitle=x\r\n");
        const NotePaths paths = SetupPaths(Utf8(folder / "brimtick.exe"));
        WriteCreation(paths, kCreation, "2010.06.15_12-30-00_creation", "note1");
        WriteCreation(paths, kCreation, "2010.06.15_12-30-00_creation", "");
        EXPECT_EQ(Slurp(folder / "notes.pnid"),
                  std::string("; mine\r\n[note1]\r\ntitle=x\r\ncreation=") + kValue + "\r\n");
        const auto read = PlatformReads(folder / "notes.pnid", L"note1");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->wYear, 2010);
        EXPECT_EQ(read->wMilliseconds, 500);
        EXPECT_TRUE(
            PlatformReads(folder / "creations.pn", L"Creations", L"2010.06.15_12-30-00_creation"));
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"creations.pn", "notes.pnid"}));
    }
}

TEST(WindowsPaths, PathsLongerThan260CharactersWork) {
    TempDir dir;
    fs::path folder = dir.path();
    for (int i = 0; i < 8; ++i) folder /= std::string(40, static_cast<char>('a' + i));
    ASSERT_TRUE(CreateDirectoryW(Long(dir.path()).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    for (fs::path step = dir.path(); const auto& part : fs::relative(folder, dir.path())) {
        step /= part;
        ASSERT_TRUE(CreateDirectoryW(Long(step).c_str(), nullptr)) << GetLastError();
    }
    const fs::path notes = folder / "notes.pnid";
    ASSERT_GT(notes.wstring().size(), 260u);
    WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
    WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
    EXPECT_EQ(ReadFile(Utf8(notes)), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(folder / "x/y")); }),
              "there is no folder " + Utf8(fs::absolute(folder / "x")));
    // Removing what TempDir cannot reach with short paths.
    DeleteFileW(Long(notes).c_str());
    for (fs::path step = folder; step != dir.path(); step = step.parent_path())
        RemoveDirectoryW(Long(step).c_str());
}

TEST(WindowsAttributes, AReadOnlyFileIsRefusedAndAHiddenOneStaysHidden) {
    TempDir dir;
    const fs::path notes = dir.path() / "notes.pnid";
    Spit(notes, "[a]\r\n");
    ASSERT_TRUE(SetFileAttributesW(notes.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(notes)); }),
              "notes.pnid is read-only");
    EXPECT_EQ(Slurp(notes), "[a]\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});

    ASSERT_TRUE(SetFileAttributesW(notes.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
    EXPECT_EQ(Slurp(notes), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    EXPECT_TRUE(GetFileAttributesW(notes.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// Another program holds the file open without delete sharing: the replace
// waits a moment for it, then gives up with the file as it was.
TEST(WindowsSharing, AFileHeldOpenIsWaitedForThenReported) {
    TempDir dir;
    const fs::path notes = dir.path() / "notes.pnid";
    Spit(notes, "[a]\r\n");
    HANDLE held = CreateFileW(notes.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(notes)); }),
              "notes.pnid is in use by another program; nothing was written");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});

    // Let go of it while the writer waits: the write then lands.
    std::thread release([held] {
        Sleep(300);
        CloseHandle(held);
    });
    WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
    release.join();
    EXPECT_EQ(Slurp(notes), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

TEST(WindowsPaths, TheProgramsOwnPathIsItsExe) {
    const std::string exe = ExecutablePath();
    EXPECT_TRUE(exe.ends_with("\\profile_file_windows_test.exe")) << exe;
}

// The lock file is made hidden, and cannot be removed while a writer has it
// open. (Wine shows every name that starts with a dot as hidden anyway.)
TEST(WindowsLock, TheLockFileIsHiddenAndStaysWhileHeld) {
    TempDir dir;
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    const fs::path lock = dir.path() / ".brimtick.lock";
    const DWORD attributes = GetFileAttributesW(lock.wstring().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    fsys::FolderLock held(dir.path().wstring(), fsys::FolderLock::Mode::kWrite);
    ASSERT_TRUE(held.TryLock());
    EXPECT_FALSE(DeleteFileW(lock.wstring().c_str()));
    EXPECT_TRUE(fs::exists(lock));
}

// Another program's LockFileEx on the lock file's first byte (a writer in
// another session, or on another machine through the share) holds ours off.
TEST(WindowsLock, AnotherProgramsLockFileExHoldsWritersOff) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a]\r\n");
    const fs::path lock = dir.path() / ".brimtick.lock";
    Spit(lock, "");
    HANDLE theirs =
        CreateFileW(lock.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(theirs, INVALID_HANDLE_VALUE);
    OVERLAPPED first{};
    ASSERT_TRUE(
        LockFileEx(theirs, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first));
    EditOptions options;
    options.lock_wait.limit = std::chrono::milliseconds(200);
    EXPECT_TRUE(ErrorOf([&] {
                    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options);
                }).starts_with("another writer kept the folder "));
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[a]\r\n");
    UnlockFileEx(theirs, 0, 1, 0, &first);
    CloseHandle(theirs);
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), std::string("[a]\r\ncreation=") + kValue + "\r\n");
}

}  // namespace
}  // namespace brimtick
