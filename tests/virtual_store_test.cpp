// Windows' VirtualStore (run under Wine): a notes file in a folder Windows
// virtualizes, with the user's copy of it, is refused by the window's Set;
// anywhere else, or without a copy, nothing stands in the way.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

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

// The window as the Set sequence drives it, recording its questions.
struct AskingWindow : SetWindow {
    std::vector<std::string> asked;
    bool Ask(const std::string& question) override {
        asked.push_back(question);
        return true;
    }
    void Inform(const std::string&) override {}
    void Tell(const std::string&) override {}
    void EmptyNoteId() override {}
    void DisableSet() override {}
    void HoldInput() override {}
    void Paint() override {}
    void GiveInputBack() override {}
};

// With a copy in the store, no answer to "Create it?" or "Add it anyway?"
// could make the note manager see the date: the window refuses first, and
// a copy alone is named as all there is.
TEST(VirtualStore, TheWindowRefusesBeforeItAsks) {
    const Folder folder(KnownFolder(FOLDERID_ProgramFiles) /
                        (L"Brimtick window " + std::to_wstring(GetCurrentProcessId())));
    const Folder store(InStore(folder.path));
    const fs::path notes = folder.path / "notes.pnid";
    const fs::path copy = store.path / "notes.pnid";
    const NotePaths paths = PathsInFolder(Utf8(folder.path));
    Spit(copy, kNotes);
    struct Case {
        const char* what;
        bool original;
        std::string message;
    };
    const Case cases[] = {
        {"a note the file lacks, with a copy beside it", true,
         Utf8(notes) + " has a second version, " + Utf8(copy) +
             ", which Windows shows to older programs instead; the note manager may be using "
             "either one, so nothing was written. Keep the one it uses and remove the other"},
        {"only the copy", false,
         "there is no notes.pnid in " + Utf8(folder.path) +
             ", only the copy that Windows keeps for older programs, " + Utf8(copy) +
             ", which the note manager may be using; nothing was written. Move it into " +
             Utf8(folder.path) + " (as an administrator) so that every program uses the same file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.original) Spit(notes, kNotes);
        if (!c.original) fs::remove(notes);
        AskingWindow window;
        EXPECT_EQ(ErrorOf([&] { RunSetSequence(kFields, "other", paths, window); }), c.message);
        EXPECT_EQ(window.asked, std::vector<std::string>{});
        EXPECT_EQ(fs::exists(notes), c.original);
        EXPECT_EQ(Slurp(copy), kNotes);
    }
    // What a reader says of the same two.
    EXPECT_TRUE(ErrorOf([&] { RefuseVirtualStoreCopy(paths.NotesFilePath, StoreUse::kRead); })
                    .ends_with("; nothing was read. Move it into " + Utf8(folder.path) +
                               " (as an administrator) so that every program uses the same file"));
    Spit(notes, kNotes);
    EXPECT_TRUE(ErrorOf([&] {
                    RefuseVirtualStoreCopy(paths.NotesFilePath, StoreUse::kRead);
                }).ends_with(", so neither was read. Keep the one it uses and remove the other"));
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
