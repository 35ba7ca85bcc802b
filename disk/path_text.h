#pragma once

// The text of a path, the same on every platform and for every caller: where
// its folder part ends, the folder it is in, and a name joined to a folder.
// Templates over the character, for UTF-8 text and Windows' UTF-16 paths.

#include <string>
#include <string_view>

namespace brimtick {

// What ends a folder name in a path: on Windows a backslash, a slash or the
// drive's colon; elsewhere only the slash, since '\' and ':' are ordinary
// characters of a file name there.
inline constexpr std::string_view kWindowsSeparators = "\\/:";
inline constexpr std::string_view kPosixSeparators = "/";
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = kWindowsSeparators;
#else
inline constexpr std::string_view kPathSeparators = kPosixSeparators;
#endif

template <class Ch>
bool IsPathSeparator(Ch c, std::string_view separators = kPathSeparators) {
    const auto unit = static_cast<unsigned long>(c);
    return unit < 0x80 && separators.find(static_cast<char>(unit)) != std::string_view::npos;
}

// The path up to and including its last separator; empty when it has none.
template <class Ch>
std::basic_string_view<Ch> DirectoryPartOf(std::basic_string_view<Ch> path,
                                           std::string_view separators = kPathSeparators) {
    std::size_t end = path.size();
    while (end > 0 && !IsPathSeparator(path[end - 1], separators)) --end;
    return path.substr(0, end);
}
inline std::string DirectoryPart(std::string_view path,
                                 std::string_view separators = kPathSeparators) {
    return std::string(DirectoryPartOf(path, separators));
}

// The folder that a path names a file in: its directory part without the
// separators that end it, except where they are the folder ("/", "C:\",
// "C:"); "." when the path names no folder.
template <class Ch>
std::basic_string<Ch> FolderOfPath(std::basic_string_view<Ch> path,
                                   std::string_view separators = kPathSeparators) {
    std::basic_string_view<Ch> folder = DirectoryPartOf(path, separators);
    if (folder.empty()) return {Ch('.')};
    const auto drive = [&separators](Ch c) {
        return c == Ch(':') && IsPathSeparator(c, separators);
    };
    while (folder.size() > 1 && !drive(folder.back()) &&
           IsPathSeparator(folder.back(), separators) && !drive(folder[folder.size() - 2]))
        folder.remove_suffix(1);
    return std::basic_string<Ch>(folder);
}

// `name` in `folder`: a separator between them unless the folder is empty
// or already ends with one.
template <class Ch>
std::basic_string<Ch> JoinPath(std::basic_string_view<Ch> folder, std::basic_string_view<Ch> name,
                               std::string_view separators = kPathSeparators) {
    std::basic_string<Ch> joined(folder);
    if (!joined.empty() && !IsPathSeparator(joined.back(), separators))
        joined += Ch(separators.front());
    return joined += name;
}

}  // namespace brimtick
