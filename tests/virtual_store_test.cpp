// Windows' VirtualStore (run under Wine): a notes file in a folder Windows
// virtualizes, with the user's copy of it, is refused by the window's Set;
// anywhere else, or without a copy, nothing stands in the way.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>

#include "error.h"
#include "form_logic.h"
#include "support.h"
#include "virtual_store.h"

namespace brimtick {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::Slurp;
using test::Spit;

fs::path KnownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)));
    const fs::path folder = path ? path : L"";
    CoTaskMemFree(path);
    return folder;
}

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// `path` without its drive, as the VirtualStore names it.
fs::path InStore(const fs::path& path) {
    return KnownFolder(FOLDERID_LocalAppData) / "VirtualStore" / path.relative_path();
}

// A folder made for the test and removed with everything in it.
struct Folder {
    explicit Folder(fs::path p) : path(std::move(p)) { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const std::string kNotes = "[note1]\r\ntitle=x\r\n";
const DateTimeFields kFields{"2010", "6", "15", "12", "30", "0"};

TEST(VirtualStore, ACopyInTheStoreIsRefusedUnderTheVirtualizedFolders) {
    const fs::path name = L"Brimtick test \u00e4 " + std::to_wstring(GetCurrentProcessId());
    for (const KNOWNFOLDERID* root :
         {&FOLDERID_ProgramFiles, &FOLDERID_ProgramData, &FOLDERID_Windows}) {
        const Folder folder(KnownFolder(*root) / name);
        SCOPED_TRACE(Utf8(folder.path));
        const Folder store(InStore(folder.path));
        const fs::path notes = folder.path / "notes.pnid";
        Spit(notes, kNotes);
        const NotePaths paths = PathsInFolder(Utf8(folder.path));
        EXPECT_EQ(VirtualStoreCopy(paths.NotesFilePath), std::nullopt);

        Spit(store.path / "notes.pnid", kNotes);
        EXPECT_EQ(VirtualStoreCopy(paths.NotesFilePath), Utf8(store.path / "notes.pnid"));
        // Folder names compare as the file system compares them.
        std::string upper = paths.NotesFilePath;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(VirtualStoreCopy(upper), std::nullopt) << upper;

        const std::string message = ErrorOf([&] { RunSet(kFields, "note1", paths); });
        EXPECT_NE(message.find(Utf8(notes)), std::string::npos) << message;
        EXPECT_NE(message.find(Utf8(store.path / "notes.pnid")), std::string::npos) << message;
        EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
        EXPECT_EQ(Slurp(notes), kNotes);
        EXPECT_EQ(Slurp(store.path / "notes.pnid"), kNotes);
        // Without an ID the side file is what must have no copy.
        EXPECT_EQ(ErrorOf([&] { RunSet(kFields, "", paths); }), "no error");
        Spit(store.path / "creations.pn", "");
        EXPECT_NE(ErrorOf([&] { RunSet(kFields, "", paths); }), "no error");
    }
}

TEST(VirtualStore, ElsewhereACopyInTheStoreIsNoneOfItsBusiness) {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    // A sibling whose name only starts like Program Files, and a folder of the user's own.
    for (const fs::path& place :
         {fs::path(KnownFolder(FOLDERID_ProgramFiles).wstring() + L" test " + id),
          fs::temp_directory_path() / (L"brimtick-vs-" + id)}) {
        const Folder folder(place);
        SCOPED_TRACE(Utf8(folder.path));
        const Folder store(InStore(folder.path));
        Spit(folder.path / "notes.pnid", kNotes);
        Spit(store.path / "notes.pnid", kNotes);
        const NotePaths paths = PathsInFolder(Utf8(folder.path));
        EXPECT_EQ(VirtualStoreCopy(paths.NotesFilePath), std::nullopt);
        EXPECT_EQ(ErrorOf([&] { RunSet(kFields, "note1", paths); }), "no error");
        EXPECT_NE(Slurp(folder.path / "notes.pnid"), kNotes);
    }
}

}  // namespace
}  // namespace brimtick
