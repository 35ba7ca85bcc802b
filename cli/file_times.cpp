/*
 * Lists the files of a folder with a local time for each, and derives a note ID from a file name.
 * Windows and Linux each have their own FileTimes and LocalText, but both LocalText versions end
 * in Text, so the times look the same on either system. FileTimes walks the folder, leaves out
 * what is not wanted, converts one timestamp per file and sorts at the end.
 */
#include "file_times.h"

#include <algorithm>
#include <cstdio>

#include "error.h"
#include "printable.h"

#ifdef _WIN32
#include <windows.h>

#include "front_end.h"
#include "utf.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#endif

namespace brimtick::cli {
namespace {

// Zero-padded to fixed widths: 2010, 6, 15, 12, 30, 0, 500 gives "2010-06-15 12:30:00.500".
std::string Text(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour,
                  minute, second, millisecond);
    return text;
}

#ifdef _WIN32

// A file time in the local time of its own date, as Explorer shows it.
std::string LocalText(const FILETIME& time) {
    SYSTEMTIME utc, local;
    // When either conversion fails the text is empty, and FileTimes still lists the file.
    if (!FileTimeToSystemTime(&time, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return "";
    return Text(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                local.wMilliseconds);
}

#else

std::string LocalText(const statx_timestamp& time) {
    const auto seconds = static_cast<std::time_t>(time.tv_sec);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "";
    // tm_year counts from 1900 and tm_mon from 0, so 110 and 5 give 2010-06. The division drops
    // the rest of the nanoseconds: 999,999,999 gives 999, never 1000.
    return Text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(time.tv_nsec / 1000000));
}

#endif

}  // namespace

std::string IdOfFile(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // "a.b.txt" gives "a.b"; "README" and ".profile" come back whole.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

#ifdef _WIN32

std::vector<FileTime> FileTimes(const std::string& folder) {
    std::wstring pattern = NativePath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        throw Error("cannot read the folder " + Printable(folder) + ": error " +
                    std::to_string(GetLastError()));
    std::vector<FileTime> files;
    // The search call has already filled `found` with the first entry, so the body runs before
    // FindNextFileW is asked for another.
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Windows keeps a creation time on every file system it writes.
        files.push_back({Utf16ToUtf8(reinterpret_cast<const char16_t*>(found.cFileName)),
                         LocalText(found.ftCreationTime), true});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(files.begin(), files.end(),
              [](const FileTime& a, const FileTime& b) { return a.name < b.name; });
    return files;
}

#else

std::vector<FileTime> FileTimes(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        throw Error("cannot read the folder " + Printable(folder) + ": " + std::strerror(errno));
    std::vector<FileTime> files;
    while (const dirent* entry = ::readdir(dir)) {
        struct statx status {};
        // The name is looked up relative to the open folder, not the working directory. An entry
        // that statx cannot read, such as a link to nothing, is left out without an error.
        if (::statx(::dirfd(dir), entry->d_name, 0, STATX_TYPE | STATX_BTIME | STATX_MTIME,
                    &status) != 0 ||
            !S_ISREG(status.stx_mode))
            continue;
        // stx_mask tells which fields were really filled in; without this bit stx_btime holds no
        // usable time.
        const bool birth = (status.stx_mask & STATX_BTIME) != 0;
        files.push_back(
            {entry->d_name, LocalText(birth ? status.stx_btime : status.stx_mtime), birth});
    }
    ::closedir(dir);
    // readdir gives no fixed order. Names compare byte by byte, so "B" comes before "a".
    std::sort(files.begin(), files.end(),
              [](const FileTime& a, const FileTime& b) { return a.name < b.name; });
    return files;
}

#endif

}  // namespace brimtick::cli
