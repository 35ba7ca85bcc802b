/*
 * Reads profile files and replaces them through Win32 calls, taking UTF-8 paths and working on
 * wide ones. EditFile holds a named mutex while it snapshots the target's size and write time,
 * reads it, and writes the edited bytes to a flushed temporary file in the same folder. It then
 * takes a second snapshot: if the two match, the temporary file takes the target's place,
 * otherwise the cycle starts again with a new read. Local guard objects delete a leftover
 * temporary file and release the mutex, also when an exception leaves the function.
 */
#include <windows.h>

#include <filesystem>
#include <functional>
#include <random>

#include "error.h"
#include "profile_file.h"
#include "utf.h"

namespace brimtick {

namespace {

namespace fs = std::filesystem;

// Going through char8_t makes the path constructor decode UTF-8; a plain char string would be
// taken as the machine's code page.
fs::path FromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Name(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

[[noreturn]] void Fail(const char* action, const fs::path& path, DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string reason =
        text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"error";
    LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", which fits at the end of the Error.
    while (!reason.empty() &&
           (reason.back() == u'\n' || reason.back() == u'\r' || reason.back() == u'.'))
        reason.pop_back();
    throw Error(std::string("cannot ") + action + " " + Name(path) + ": " + Utf16ToUtf8(reason));
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    // Clears h_ so that the destructor does not close the same handle again.
    bool Close() {
        const BOOL ok = CloseHandle(h_);
        h_ = nullptr;
        return ok != 0;
    }

  private:
    HANDLE h_;
};

// A missing folder means a missing file too; creating it says the rest.
bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

struct Snapshot {
    bool exists = false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
};

Snapshot SnapshotOf(const fs::path& path) {
    Snapshot s;
    s.exists = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &s.data) != 0;
    if (!s.exists && !IsMissing(GetLastError())) Fail("read", path, GetLastError());
    return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
    if (a.exists != b.exists) return false;
    // Two missing files count as the same, so a new file can be created.
    return !a.exists || (a.data.nFileSizeLow == b.data.nFileSizeLow &&
                         a.data.nFileSizeHigh == b.data.nFileSizeHigh &&
                         CompareFileTime(&a.data.ftLastWriteTime, &b.data.ftLastWriteTime) == 0);
}

// Returns nullopt for a missing file and an empty string for an empty one. Sharing read, write and
// delete lets other programs change the file meanwhile, which is why EditFile compares snapshots.
std::optional<std::string> ReadWhole(const fs::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        if (IsMissing(GetLastError())) return std::nullopt;
        Fail("read", path, GetLastError());
    }
    std::string bytes;
    char buffer[1 << 16];
    DWORD got = 0;
    for (;;) {
        // The leading :: picks the Win32 function; without it the name would find this namespace's
        // own ReadFile.
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            Fail("read", path, GetLastError());
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& path) { return ReadWhole(FromUtf8(path)); }

void EditFile(const std::string& path_text, const std::function<NewContent(std::string_view)>& edit,
              const EditOptions& options) {
    // An absolute path gives relative and full spellings the same lock name, and gives the
    // temporary file a folder.
    const fs::path target = fs::absolute(FromUtf8(path_text));
    // Our writers take turns per file, through a mutex named after its path.
    std::wstring lock_name =
        L"Local\\brimtick-" + std::to_wstring(std::hash<std::wstring>{}(target.wstring()));
    Handle lock(CreateMutexW(nullptr, FALSE, lock_name.c_str()));
    if (lock.get() == nullptr) Fail("write", target, GetLastError());
    WaitForSingleObject(lock.get(), INFINITE);
    // Declared after the lock handle, so it is destroyed first: the mutex is released while its
    // handle is still open.
    struct Release {
        HANDLE h;
        ~Release() { ReleaseMutex(h); }
    } release{lock.get()};

    std::random_device random;
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        // Taken before the read: a change between the two then shows up as a mismatch below. In
        // the other order it would be overwritten unnoticed.
        const Snapshot before = SnapshotOf(target);
        const std::string old = ReadWhole(target).value_or(std::string());
        const std::string updated = edit(old).Join();
        const fs::path temp = target.parent_path() / (L"." + target.filename().wstring() + L"." +
                                                      std::to_wstring(random()) + L".tmp");
        // Declared before the file handle, so on an error the handle closes first; the file is
        // opened without sharing and could not be deleted while open.
        struct Remove {
            const fs::path& p;
            bool keep = false;
            ~Remove() {
                if (!keep) DeleteFileW(p.c_str());
            }
        } remove{temp};
        Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            // CREATE_NEW failed, so any file of this name belongs to someone else and must not be
            // deleted.
            remove.keep = true;
            Fail("write", target, GetLastError());
        }
        DWORD put = 0;
        if (!WriteFile(file.get(), updated.data(), static_cast<DWORD>(updated.size()), &put,
                       nullptr) ||
            put != updated.size() || !FlushFileBuffers(file.get()) || !file.Close())
            Fail("write", target, GetLastError());
        if (options.before_replace) options.before_replace();
        // Leaving the iteration deletes this temporary file; the next one calls edit again on the
        // fresh bytes.
        if (!Same(before, SnapshotOf(target))) continue;
        // ReplaceFileW keeps the old file's attributes and access rights.
        const BOOL moved = before.exists
                               ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                               : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        // For a new file, the move lacks MOVEFILE_REPLACE_EXISTING, so it fails if a target has
        // appeared since the check.
        if (!moved) Fail("write", target, GetLastError());
        remove.keep = true;
        return;
    }
    throw Error(Name(target) + " kept changing while it was being written; nothing was written");
}

}  // namespace brimtick
