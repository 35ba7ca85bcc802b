// The writer's Windows build, run under Wine: our own file replace and
// paths on the platform's side, checked against the platform's reader.
// Prints "N passed, M failed" and exits non-zero on any failure.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "creation_record.h"
#include "creation_writer.h"
#include "error.h"
#include "profile_text.h"

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    ok ? ++passed : ++failed;
}

// A file that cannot be opened reads as an empty string, so a comparison fails instead of
// throwing. Binary mode keeps CR LF as it is on disk.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int wmain() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("brimtick-check-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    // In C++20 u8string() yields char8_t, so the UTF-8 bytes are copied one by one into a plain
    // string.
    const std::u8string u8 = dir.u8string();
    const std::string dir_text(u8.begin(), u8.end());
    const brimtick::NotePaths paths = brimtick::SetupPaths(dir_text + "\\brimtick.exe");
    {
        std::ofstream notes(dir / "notes.pnid", std::ios::binary);
        notes << "; mine\r\n[note1]\r\ntitle=x\r\n";
    }
    // Fields run in SYSTEMTIME order, so the 2 after the month is the day of the week (Tuesday)
    // and 15 is the day.
    const brimtick::CreationRecord record{2010, 6, 2, 15, 12, 30, 0, 500};
    try {
        brimtick::WriteCreation(paths, record, "2010.06.15_12-30-00_creation", "note1");
        brimtick::WriteCreation(paths, record, "2010.06.15_12-30-00_creation", "note1");
        brimtick::WriteCreation(paths, record, "2010.06.15_12-30-00_creation", "");
        Check(true, "writes succeed");
    } catch (const brimtick::Error& e) {
        std::printf("%s\n", e.what());
        Check(false, "writes succeed");
    }
    // The value is eight little-endian 16-bit words and a checksum byte: 2010 is 0x07DA, written
    // DA07, and 500 is F401. The sixteen bytes add up to 0x217, whose low byte is the final 17.
    // One creation line is expected although note1 was written twice.
    Check(Slurp(dir / "notes.pnid") ==
              "; mine\r\n[note1]\r\ntitle=x\r\ncreation=DA07060002000F000C001E000000F40117\r\n",
          "notes.pnid holds the value and every other byte");
    SYSTEMTIME read{};
    const std::wstring notes_path = (dir / "notes.pnid").wstring();
    Check(GetPrivateProfileStructW(L"note1", L"creation", &read, sizeof read, notes_path.c_str()) &&
              read.wYear == 2010 && read.wDay == 15 && read.wMilliseconds == 500,
          "the platform reads the record back");
    const std::wstring side_path = (dir / "creations.pn").wstring();
    // Only success counts here, as the buffer still holds the values of the previous read.
    Check(GetPrivateProfileStructW(L"Creations", L"2010.06.15_12-30-00_creation", &read,
                                   sizeof read, side_path.c_str()),
          "the side file is readable");
    try {
        brimtick::WriteCreation(brimtick::SetupPaths(dir_text + "\\missing\\brimtick.exe"), record,
                                "k", "note1");
        Check(false, "a missing folder is an error");
    } catch (const brimtick::Error& e) {
        std::printf("%s\n", e.what());
        // rfind from position 0 matches only at the start; the rest of the message is left
        // unchecked.
        Check(std::string(e.what()).rfind("cannot write notes.pnid: ", 0) == 0,
              "a missing folder is an error");
    }
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        leftovers += entry.path().extension() == ".tmp";
    Check(leftovers == 0, "no temporary file is left");
    const std::string exe = brimtick::ExecutablePath();
    // The length test comes first because size() - 4 would wrap round on a shorter string and make
    // substr throw.
    Check(exe.size() > 4 && exe.substr(exe.size() - 4) == ".exe", "the program's own path");
    fs::remove_all(dir);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
