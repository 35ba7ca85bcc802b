#include "virtual_store.h"

#include "creation_writer.h"
#include "error.h"
#include "file_system.h"
#include "profile_names.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#endif

namespace brimtick {

#ifdef _WIN32
namespace {

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::wstring Environment(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    const DWORD size = GetEnvironmentVariableW(name, value.data(), MAX_PATH);
    value.resize(size < MAX_PATH ? size : 0);
    return value;
}

// Folder names compare as the file system compares them: case-insensitively.
bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsWithin(std::wstring_view path, std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return !folder.empty() && path.size() > folder.size() && path[folder.size()] == L'\\' &&
           SameText(path.substr(0, folder.size()), folder);
}

// The roots Windows virtualizes. A 32-bit program on 64-bit Windows sees
// "Program Files (x86)" as its Program Files; the 64-bit folder is named by
// ProgramW6432 alone then.
bool IsVirtualized(std::wstring_view path) {
    const std::array roots = {
        KnownFolder(FOLDERID_ProgramFiles), KnownFolder(FOLDERID_ProgramFilesX86),
        Environment(L"ProgramW6432"),       KnownFolder(FOLDERID_Windows),
        KnownFolder(FOLDERID_ProgramData),
    };
    for (const auto& root : roots) {
        if (IsWithin(path, root)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> VirtualStoreCopy(const std::string& path) {
    std::wstring full;
    try {
        full = fsys::LongPath(fsys::PathOf(path));
    } catch (const Error&) {
        return std::nullopt;
    }
    if (full.starts_with(L"\\\\?\\")) full.erase(0, 4);
    // Only a drive's folders are virtualized, and the copy's path is the
    // original's without the drive: C:\Program Files\x -> VirtualStore\Program Files\x.
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\' || !IsVirtualized(full))
        return std::nullopt;
    const std::wstring store = KnownFolder(FOLDERID_LocalAppData);
    if (store.empty()) return std::nullopt;
    const std::wstring copy = store + L"\\VirtualStore" + full.substr(2);
    const DWORD attributes = GetFileAttributesW((L"\\\\?\\" + copy).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return fsys::Shown(copy);
}

#else

std::optional<std::string> VirtualStoreCopy(const std::string&) { return std::nullopt; }

#endif

namespace {

// Whether anything is at `path`; a lookup that fails for another reason
// than "not found" counts as something there, and the message then names
// both files.
bool Exists(const std::string& path) {
    try {
        return fsys::IdentityOf(fsys::PathOf(path)).has_value();
    } catch (const Error&) {
        return true;
    }
}

}  // namespace

void RefuseVirtualStoreCopy(const std::string& path, StoreUse use) {
    const auto copy = VirtualStoreCopy(path);
    if (!copy) return;
    const bool write = use == StoreUse::kWrite;
    const std::string folder = Printable(FolderShown(path));
    if (!Exists(path))
        throw Error("there is no " + fsys::NameOf(fsys::PathOf(path)) + " in " + folder +
                    ", only the copy that Windows keeps for older programs, " + Printable(*copy) +
                    ", which the note manager may be using; " +
                    (write ? "nothing was written" : "nothing was read") + ". Move it into " +
                    folder + " (as an administrator) so that every program uses the same file");
    throw Error(Printable(path) + " has a second version, " + Printable(*copy) +
                ", which Windows shows to older programs instead; the note manager may be "
                "using either one, so " +
                (write ? "nothing was written" : "neither was read") +
                ". Keep the one it uses and remove the other");
}

}  // namespace brimtick
