#include <windows.h>

#include <cwctype>
#include <random>

#include "error.h"
#include "file_system.h"
#include "utf.h"

namespace brimtick::fsys {

namespace {

std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string reason = text ? std::u16string(reinterpret_cast<const char16_t*>(text))
                                 : u"error " + std::u16string(std::to_wstring(error).begin(),
                                                              std::to_wstring(error).end());
    LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == u'\n' || reason.back() == u'\r' || reason.back() == u'.'))
        reason.pop_back();
    return Utf16ToUtf8(reason);
}

[[noreturn]] void Fail(const std::string& what, DWORD error) {
    throw Error(what + ": " + Reason(error));
}

class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Reset(INVALID_HANDLE_VALUE); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE h) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    bool Close() {
        const BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

  private:
    HANDLE h_;
};

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

// The path in the form that is not held to 260 characters: absolute, with
// backslashes, behind \\?\ (or \\?\UNC\ for a share).
std::wstring Long(const Path& path) {
    std::wstring text = path;
    for (auto& c : text) c = c == L'/' ? L'\\' : c;
    if (text.starts_with(kLongPrefix)) return text;
    const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) return text;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    full.resize(length);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return std::wstring(kLongPrefix) + full;
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::int64_t Ticks(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

Identity IdentityFrom(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
    Identity id;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.modified = Ticks(info.ftLastWriteTime);
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        id.changed = basic.ChangeTime.QuadPart;
    return id;
}

// The live writer's temporary file, for the console's Ctrl+C handler (which
// runs on a thread of its own).
// Made on first use: as a static array it would be 64 KB of the program.
constexpr std::size_t kLongestPath = 32768 + 8;
wchar_t* g_temporary = nullptr;
volatile LONG g_has_temporary = 0;

BOOL WINAPI RemoveOnControl(DWORD) {
    if (g_has_temporary) DeleteFileW(g_temporary);
    return FALSE;  // and let the default handler end the program
}

}  // namespace

struct ExistingFile::Native {
    Handle file;
    DWORD attributes = 0;
};

struct FolderLock::Native {
    Handle mutex;
};

struct TempFile::Native {
    Handle file;
    DWORD attributes = 0;  // the replaced file's, to carry over
};

// Our own UTF-8 conversions, not the path's: those bring the whole locale
// machinery of the C++ library into the program (half its size).
Path PathOf(std::string_view utf8) {
    const auto wide = Utf8ToUtf16(utf8);
    if (!wide) throw Error("\"" + std::string(utf8) + "\" is not valid UTF-8");
    return Path(wide->begin(), wide->end());
}

std::string Utf8Of(const std::wstring& text) {
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::string Shown(const Path& path) {
    std::wstring text = path;
    if (text.starts_with(L"\\\\?\\UNC\\"))
        text = L"\\\\" + text.substr(8);
    else if (text.starts_with(L"\\\\?\\"))
        text = text.substr(4);
    return Utf8Of(text);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::string NameOf(const Path& path) {
    const auto cut = path.find_last_of(L"\\/:");
    return Utf8Of(cut == Path::npos ? path : path.substr(cut + 1));
}

Path FolderOf(const Path& path) {
    const auto cut = path.find_last_of(L"\\/:");
    if (cut == Path::npos) return L".";
    // The root of a drive keeps its separator: "C:\" is a folder, "C:" is not.
    if (cut == 0 || path[cut] == L':' || path[cut - 1] == L':') return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

Path Join(const Path& folder, std::string_view name) {
    Path joined = folder;
    if (!joined.empty() && !IsSeparator(joined.back()) && joined.back() != L':') joined += L'\\';
    return joined + PathOf(name);
}

Path FollowLinks(const Path& path) {
    // The system resolves every link on the way when it opens the file; asked
    // for the name it ended at, it gives the file itself.
    Handle file(CreateFileW(Long(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return path;
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file.get(), final.data(),
                                                       static_cast<DWORD>(final.size()), 0);
        if (length == 0) return path;
        if (length < final.size()) {
            final.resize(length);
            return Path(final);
        }
        final.resize(length + 1);
    }
}

std::optional<Identity> IdentityOf(const Path& path) {
    Handle file(CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        if (IsMissing(GetLastError())) return std::nullopt;
        Fail("cannot look at " + NameOf(path), GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        Fail("cannot look at " + NameOf(path), GetLastError());
    return IdentityFrom(file.get(), info);
}

ExistingFile::ExistingFile(const Path& path, std::unique_ptr<Native> native, Identity identity)
    : path_(path), native_(std::move(native)), identity_(identity) {}
ExistingFile::~ExistingFile() = default;

std::unique_ptr<ExistingFile> ExistingFile::Open(const Path& path, Purpose purpose) {
    const std::string name = NameOf(path);
    const std::wstring long_path = Long(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(long_path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return nullptr;
        if (error == ERROR_PATH_NOT_FOUND)
            throw Error("there is no folder " + Shown(FolderOf(path)));
        Fail("cannot look at " + name, error);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw Error(name + " is a folder, not a file");
    // The platform's own routine cannot write a read-only file either.
    if (purpose == Purpose::kReplace && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        throw Error(name + " is read-only");
    auto native = std::make_unique<Native>();
    native->attributes = data.dwFileAttributes;
    native->file.Reset(CreateFileW(long_path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!native->file.valid()) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return nullptr;
        Fail("cannot open " + name, GetLastError());
    }
    if (GetFileType(native->file.get()) != FILE_TYPE_DISK)
        throw Error(name + " is a device, not a file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(native->file.get(), &info))
        Fail("cannot look at " + name, GetLastError());
    if (purpose == Purpose::kReplace && info.nNumberOfLinks > 1)
        throw Error(name + " has " + std::to_string(info.nNumberOfLinks - 1) +
                    " other name(s) (hard links), which would keep the old content; "
                    "nothing was written");
    const Identity identity = IdentityFrom(native->file.get(), info);
    return std::unique_ptr<ExistingFile>(new ExistingFile(path, std::move(native), identity));
}

std::string ExistingFile::ReadAll() {
    std::string bytes(static_cast<std::size_t>(identity_.size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(native_->file.get(), bytes.data() + used, want, &got, nullptr))
            Fail("cannot read " + NameOf(path_), GetLastError());
        if (got == 0) break;
        used += got;
    }
    bytes.resize(used);
    return bytes;
}

FolderLock::FolderLock(const Path& folder) : folder_(folder), native_(std::make_unique<Native>()) {
    const DWORD attributes = GetFileAttributesW(Long(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (IsMissing(GetLastError())) throw Error("there is no folder " + Shown(folder));
        Fail("cannot open the folder " + Shown(folder), GetLastError());
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Error(Shown(folder) + " is not a folder");
    // One mutex per folder, named after its full path as the file system
    // compares names: without regard to case.
    std::wstring key = Long(folder);
    for (auto& c : key) c = static_cast<wchar_t>(std::towupper(c));
    std::uint64_t hash = 1469598103934665603ull;
    for (const wchar_t c : key) hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    std::wstring name = L"Local\\brimtick-";
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 15];
    native_->mutex.Reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!native_->mutex.valid()) Fail("cannot lock the folder " + Shown(folder), GetLastError());
    // An abandoned mutex is ours as well: its writer was killed.
    const DWORD waited = WaitForSingleObject(native_->mutex.get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        Fail("cannot lock the folder " + Shown(folder), GetLastError());
}

FolderLock::~FolderLock() { ReleaseMutex(native_->mutex.get()); }

// ReplaceFileW and MoveFileExW with write-through make the rename durable.
void FolderLock::Sync() {}

std::vector<std::string> NamesStartingWith(const Path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    const std::wstring pattern = Long(Join(folder, std::string(prefix) + "*"));
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(Utf8Of(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void RemoveQuietly(const Path& path) { DeleteFileW(Long(path).c_str()); }

TempFile::TempFile(const Path& folder, const std::string& name)
    : folder_(folder), native_(std::make_unique<Native>()) {
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        path_ = Join(folder, "." + name + "." + std::to_string(random()) + ".tmp");
        // Known to the Ctrl+C handler before it exists, since Ctrl+C right
        // after the create would leave it behind. Should the name be taken,
        // the handler may remove that file instead: it has the form of our
        // temporaries, which the next writer removes anyway.
        RegisterTemporary(path_);
        // Delete sharing lets the Ctrl+C handler remove it while it is open.
        native_->file.Reset(CreateFileW(Long(path_).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (native_->file.valid()) return;
        const DWORD error = GetLastError();
        UnregisterTemporary();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            Fail("cannot create a temporary file in " + Shown(folder), error);
    }
    Fail("cannot create a temporary file in " + Shown(folder), ERROR_FILE_EXISTS);
}

TempFile::~TempFile() {
    native_->file.Reset(INVALID_HANDLE_VALUE);
    if (!placed_) DeleteFileW(Long(path_).c_str());
    UnregisterTemporary();
}

void TempFile::Write(std::span<const std::string_view> chunks) {
    for (std::string_view chunk : chunks) {
        while (!chunk.empty()) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(chunk.size(), 1u << 30));
            DWORD put = 0;
            if (!WriteFile(native_->file.get(), chunk.data(), want, &put, nullptr))
                Fail("cannot write a temporary file in " + Shown(folder_), GetLastError());
            chunk.remove_prefix(put);
        }
    }
}

// ReplaceFileW gives the new file the replaced one's access control list
// and alternate streams; a new file gets the folder's defaults. Attributes
// such as hidden are set on it beforehand too, since Wine's ReplaceFileW
// does not carry them over.
void TempFile::TakeAccessOf(ExistingFile* old, const std::string&) {
    if (old != nullptr)
        native_->attributes = old->native().attributes &
                              (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

void TempFile::Commit() {
    if (!FlushFileBuffers(native_->file.get()) || !native_->file.Close())
        Fail("cannot write a temporary file in " + Shown(folder_), GetLastError());
}

// Whether another program holds the file open without letting it be
// deleted (or renamed over): asked before ReplaceFileW, since Wine's leaves
// a stray backup file behind each time it fails for that reason.
bool HeldOpen(const std::wstring& path) {
    Handle probe(CreateFileW(path.c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

void TempFile::Replace(const Path& target, bool target_exists) {
    const std::wstring to = Long(target);
    const std::wstring from = Long(path_);
    if (native_->attributes != 0) SetFileAttributesW(from.c_str(), native_->attributes);
    // A program that holds the file open without delete sharing blocks the
    // replace; most hold it only for a moment.
    for (int attempt = 0;; ++attempt) {
        BOOL done = FALSE;
        DWORD error = ERROR_SHARING_VIOLATION;
        if (!target_exists || !HeldOpen(to)) {
            done = target_exists ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                 : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
            error = GetLastError();
        }
        if (done) break;
        const bool in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                            error == ERROR_ACCESS_DENIED ||
                            error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                            error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
        if (!in_use) Fail("cannot replace " + NameOf(target), error);
        if (attempt == 20)
            throw Error(NameOf(target) + " is in use by another program; nothing was written");
        Sleep(100);
    }
    placed_ = true;
}

void RegisterTemporary(const Path& path) {
    const std::wstring text = Long(path);
    if (text.size() >= kLongestPath) return;
    InterlockedExchange(&g_has_temporary, 0);
    if (g_temporary == nullptr) g_temporary = new wchar_t[kLongestPath];
    text.copy(g_temporary, text.size());
    g_temporary[text.size()] = L'\0';
    InterlockedExchange(&g_has_temporary, 1);
}

void UnregisterTemporary() { InterlockedExchange(&g_has_temporary, 0); }

}  // namespace brimtick::fsys

namespace brimtick {

void RemoveTemporaryFilesOnSignals() { SetConsoleCtrlHandler(fsys::RemoveOnControl, TRUE); }

}  // namespace brimtick
