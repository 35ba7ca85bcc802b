#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <cwctype>
#include <random>

#include "access.h"
#include "error.h"
#include "file_system.h"
#include "path_text.h"
#include "refusals.h"
#include "temporary_name.h"
#include "utf.h"
#include "win32_calls.h"
#include "win32_support.h"

namespace brimtick::fsys {

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

// The current folder of the drive or root a relative path starts from:
// "C:" gives that drive's, "\\" the current drive's root. These name no
// folder that the full-path step could rename.
std::wstring FullPathOf(const std::wstring& start) {
    const DWORD size = GetFullPathNameW(start.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(start.c_str(), size, full.data(), nullptr));
    return full;
}

std::wstring Absolute(const std::wstring& text) {
    const bool drive = text.size() >= 2 && text[1] == L':';
    if (text.starts_with(L"\\\\") || (drive && text.size() > 2 && text[2] == L'\\')) return text;
    if (drive) return FullPathOf(text.substr(0, 2)) + L'\\' + text.substr(2);
    if (text.starts_with(L'\\')) return FullPathOf(L"\\") + text.substr(1);
    return FullPathOf(L".") + L'\\' + text;
}

// Another program opened the file without sharing it with readers, or
// locked the range we read.
bool KeptFromUs(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Every chunk, in order, at the file's position; `failure` names the step.
void WriteAll(HANDLE file, std::span<const std::string_view> chunks, const std::string& failure) {
    for (std::string_view chunk : chunks) {
        while (!chunk.empty()) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(chunk.size(), 1u << 30));
            DWORD put = 0;
            if (!WriteFile(file, chunk.data(), want, &put, nullptr)) Fail(failure, GetLastError());
            chunk.remove_prefix(put);
        }
    }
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

// The live writer's temporary file, for the handler.
void RegisterTemporary(const Path& path) {
    const std::wstring text = LongPath(path);
    if (text.size() >= kLongestPath) return;
    InterlockedExchange(&g_has_temporary, 0);
    if (g_temporary == nullptr) g_temporary = new wchar_t[kLongestPath];
    text.copy(g_temporary, text.size());
    g_temporary[text.size()] = L'\0';
    InterlockedExchange(&g_has_temporary, 1);
}

void UnregisterTemporary() { InterlockedExchange(&g_has_temporary, 0); }

}  // namespace

// The path in the form that is not held to 260 characters: absolute, with
// backslashes, behind \\?\ (or \\?\UNC\ for a share). Only "." and ".."
// are resolved here: the system's own full-path step also drops a trailing
// dot or blank from every name, so that "notes." would name the folder
// "notes". Behind \\?\ the system takes each name as it is.
Path LongPath(const Path& path) {
    std::wstring text = path;
    for (auto& c : text) c = c == L'/' ? L'\\' : c;
    if (text.starts_with(kLongPrefix)) return text;
    text = Absolute(text);
    const bool share = text.starts_with(L"\\\\");
    // The root stays: "C:", or "\\server\share".
    std::size_t root = 2;
    if (share) {
        root = text.find(L'\\', 2);
        root = root == std::wstring::npos ? text.size() : text.find(L'\\', root + 1);
        if (root == std::wstring::npos) root = text.size();
    }
    std::vector<std::wstring> names;
    for (std::size_t at = root; at < text.size();) {
        std::size_t end = text.find(L'\\', at + 1);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring name = text.substr(at + 1, end - at - 1);
        if (name == L"..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        at = end;
    }
    std::wstring full = share ? L"\\\\?\\UNC" + text.substr(1, root - 1)
                              : std::wstring(kLongPrefix) + text.substr(0, root);
    for (const auto& name : names) full += L'\\' + name;
    if (names.empty()) full += L'\\';
    return full;
}

struct ExistingFile::Native {
    Handle file;
    DWORD attributes = 0;
};

struct FolderLock::Native {
    Handle lock;  // none for kRead without a lock file
    bool held = false;
};

struct TempFile::Native {
    Handle file;
    std::uint32_t number = 0;           // of its name, which the old file's takes too
    std::optional<std::uint64_t> base;  // the index of the file it is made from
    std::uint64_t index = 0;            // its own, known once it is complete
    std::optional<Identity> old;        // the file it replaces, as it was read
    DWORD attributes = 0;               // the replaced file's, to carry over
    bool acls = false;                  // whether its volume keeps access control lists
    bool keep = false;                  // whether it holds the only copy of the notes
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

std::string NameOf(const Path& path) {
    return Utf8Of(path.substr(DirectoryPartOf<wchar_t>(path).size()));
}
Path FolderOf(const Path& path) { return FolderOfPath<wchar_t>(path); }
Path Join(const Path& folder, std::string_view name) {
    return JoinPath<wchar_t>(folder, PathOf(name));
}

// Wine gives the name it ended at with a trailing dot or blank dropped
// from each folder ("notes." as "notes"), which is another folder or none.
bool SameFile(HANDLE file, const std::wstring& path) {
    Handle other(CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return other.valid() && GetFileInformationByHandle(file, &a) &&
           GetFileInformationByHandle(other.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

// The name the system ended at when it opened `file`, every link resolved.
std::optional<std::wstring> FinalPathOf(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
        if (length == 0) return std::nullopt;
        if (length < final.size()) {
            final.resize(length);
            return final;
        }
        final.resize(length + 1);
    }
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the open `file` was reached through a link in its own name
// rather than found in `folder` under that name. Windows shows such a link
// as a reparse point when it is opened as one; Wine shows a Unix link only
// in that the system ended elsewhere.
bool ReachedThroughLink(HANDLE file, const Path& folder, const Path& path) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    // Wine's names drop a trailing dot or blank from each folder on the way
    // ("notes." as "notes", but not from the last name): both are compared
    // without them.
    const auto trimmed = [](std::wstring name) {
        std::wstring out;
        for (std::size_t at = 0; at <= name.size();) {
            const std::size_t end = std::min(name.find(L'\\', at), name.size());
            std::wstring part = name.substr(at, end - at);
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
            out += (at == 0 ? L"" : L"\\") + part;
            at = end + 1;
        }
        return out;
    };
    Handle in(CreateFileW(LongPath(folder).c_str(), 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const auto at = FinalPathOf(file);
    const auto where = in.valid() ? FinalPathOf(in.get()) : std::nullopt;
    if (!at || !where) return false;
    const std::wstring in_folder = where->ends_with(L'\\') ? *where : *where + L"\\";
    return !SameName(trimmed(*at), trimmed(in_folder + PathOf(NameOf(path))));
}

// Whether everyone, or every user, may add files to `folder`: anyone could
// have put a link there. Wine shows a Unix folder that others may write in
// (/tmp, or a shared notes folder) so.
bool AnyoneMayAddFiles(const Path& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(LongPath(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &security) != ERROR_SUCCESS)
        return false;
    bool anyone = dacl == nullptr;  // no list: no limits
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !anyone; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(ace->Mask & FILE_ADD_FILE))
            continue;
        const PSID sid = &ace->SidStart;
        for (const auto kind :
             {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinAnonymousSid}) {
            BYTE buffer[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof buffer;
            if (CreateWellKnownSid(kind, nullptr, buffer, &size) && EqualSid(sid, buffer))
                anyone = true;
        }
    }
    LocalFree(security);
    return anyone;
}

}  // namespace

namespace {

// Shows the judge every name on the way to `path` that the system reaches
// through a link: each folder above the file, then the file itself, as far
// as they exist. In a folder anyone may add files to, someone else's link
// (or junction) could point at any file or folder of ours, as in a sticky
// folder on Linux. Who made a link is not shown, and Wine follows Unix
// links unseen: it is found by where the system ended.
void JudgeLinksOnTheWay(const Path& path, const std::function<void(const LinkFacts&)>& judge) {
    const std::wstring full = LongPath(path);
    // The root stays: "\\?\C:", or "\\?\UNC\server\share".
    std::size_t root = kLongPrefix.size() + 2;
    if (full.starts_with(L"\\\\?\\UNC\\")) {
        root = full.find(L'\\', kLongPrefix.size() + 4);
        if (root != std::wstring::npos) root = full.find(L'\\', root + 1);
    }
    for (std::size_t end = root; end != std::wstring::npos;) {
        end = full.find(L'\\', end + 1);
        const std::wstring at = full.substr(0, end);
        Handle name(CreateFileW(at.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!name.valid()) return;
        const Path folder = FolderOf(at);
        if (ReachedThroughLink(name.get(), folder, at))
            judge({Shown(at), AnyoneMayAddFiles(folder), std::nullopt, false});
    }
}

}  // namespace

Path FollowLinks(const Path& path, const std::function<void(const LinkFacts&)>& judge) {
    JudgeLinksOnTheWay(path, judge);
    // The system resolves every link on the way when it opens the file; asked
    // for the name it ended at, it gives the file itself.
    Handle file(CreateFileW(LongPath(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return path;
    const auto final = FinalPathOf(file.get());
    return final && SameFile(file.get(), *final) ? Path(*final) : path;
}

namespace {

// What is under a name: a file, nothing, or what could not be told (a share
// whose connection dropped), which is neither.
struct Look {
    enum class Seen { kNothing, kFile, kUnknown } seen = Seen::kNothing;
    Identity identity;  // of the file
    DWORD error = 0;    // why it could not be told
};

Look LookAt(const std::wstring& long_path) {
    Handle file(Calls().open_to_look(long_path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) return {};
        return {Look::Seen::kUnknown, {}, error};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        return {Look::Seen::kUnknown, {}, GetLastError()};
    return {Look::Seen::kFile, IdentityFrom(file.get(), info), 0};
}

}  // namespace

std::optional<Identity> IdentityOf(const Path& path) {
    const Look look = LookAt(LongPath(path));
    if (look.seen == Look::Seen::kUnknown) Fail("cannot look at " + NameOf(path), look.error);
    if (look.seen == Look::Seen::kNothing) return std::nullopt;
    return look.identity;
}

ExistingFile::ExistingFile(const Path& path, std::unique_ptr<Native> native, Identity identity)
    : path_(path), native_(std::move(native)), identity_(identity) {}
ExistingFile::~ExistingFile() = default;

std::unique_ptr<ExistingFile> ExistingFile::Open(const Path& path, const Judge& judge,
                                                 bool replace) {
    const std::string name = NameOf(path);
    const std::wstring long_path = LongPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(long_path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return nullptr;
        if (error == ERROR_PATH_NOT_FOUND) throw Error(refusals::NoFolder(Shown(FolderOf(path))));
        Fail("cannot look at " + name, error);
    }
    ReplaceFacts facts;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) facts.kind = Kind::kFolder;
    if (replace) facts.read_only_attribute = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    judge(facts);
    if (facts.kind != Kind::kFile) throw Error(refusals::NotAFile(name, facts.kind));
    auto native = std::make_unique<Native>();
    native->attributes = data.dwFileAttributes;
    native->file.Reset(Calls().create_file(
        long_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!native->file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return nullptr;
        if (KeptFromUs(error)) throw InUse(refusals::InUse(name));
        Fail("cannot open " + name, error);
    }
    if (GetFileType(native->file.get()) != FILE_TYPE_DISK) {
        facts.kind = Kind::kDevice;
        judge(facts);
        throw Error(refusals::NotAFile(name, facts.kind));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(native->file.get(), &info))
        Fail("cannot look at " + name, GetLastError());
    // The count of names needs the open file here.
    if (replace && info.nNumberOfLinks > 1) {
        facts.other_names = info.nNumberOfLinks - 1;
        judge(facts);
    }
    const Identity identity = IdentityFrom(native->file.get(), info);
    return std::unique_ptr<ExistingFile>(new ExistingFile(path, std::move(native), identity));
}

FileBytes ExistingFile::ReadAll() {
    FileBytes bytes(static_cast<std::size_t>(identity_.size) + 1);
    for (;;) {
        if (bytes.size() == bytes.capacity()) bytes.Grow(bytes.capacity() * 2);
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(bytes.capacity() - bytes.size(), 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(native_->file.get(), bytes.data() + bytes.size(), want, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (KeptFromUs(error)) throw InUse(refusals::InUse(NameOf(path_)));
            Fail("cannot read " + NameOf(path_), error);
        }
        if (got == 0) break;
        bytes.Use(bytes.size() + got);
    }
    return bytes;
}

bool FolderLock::Excludes() const { return native_->lock.valid(); }

FolderLock::~FolderLock() {
    // Closing the handle would release it too, but only "when the system
    // has the resources": another writer should not have to wait for that.
    OVERLAPPED start{};
    if (native_->held) UnlockFileEx(native_->lock.get(), 0, 1, 0, &start);
}

bool FolderLock::TryLock() {
    if (!native_->lock.valid()) return true;
    OVERLAPPED start{};  // the first byte
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (mode_ == Mode::kWrite ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(native_->lock.get(), flags, 0, 1, 0, &start)) return native_->held = true;
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
    Fail("cannot lock the folder " + Shown(folder_), GetLastError());
}

// Windows has no call that flushes a folder's entries. MoveFileExW with
// MOVEFILE_WRITE_THROUGH returns once the move is on the disk; for
// ReplaceFileW no such promise is made, so we assume nothing: a crash just
// after a replace may bring back the old file (profile_file.cpp, step 10).
void FolderLock::Sync() {}

std::vector<std::string> NamesStartingWith(const Path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    const std::wstring pattern = LongPath(Join(folder, std::string(prefix) + "*"));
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

bool RemoveQuietly(const Path& path) { return Calls().delete_file(LongPath(path).c_str()) != 0; }

bool MoveQuietly(const Path& from, const Path& to) {
    return Calls().move_file(LongPath(from).c_str(), LongPath(to).c_str(),
                             MOVEFILE_WRITE_THROUGH) != 0;
}

bool RunsUnderWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

void LoadLibrariesFromSystemFolderOnly() {
    // Windows 8 on, and Windows 7 with KB2533623; without it, at least the
    // current folder leaves the search.
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    const auto set_directories = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (set_directories == nullptr || !set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        SetDllDirectoryW(L"");
}

Win32Calls& Calls() {
    static Win32Calls calls;
    return calls;
}

namespace {

// Whether another program holds the file open without letting it be
// deleted (or renamed over): the one cause of a failed replace that
// waiting a moment can mend.
bool HeldOpen(const std::wstring& path) {
    Handle probe(CreateFileW(path.c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

bool HeldByAnother(DWORD error, const std::wstring& target, const std::wstring& replacement) {
    if (KeptFromUs(error)) return true;
    if (error == ERROR_ACCESS_DENIED) return false;
    return HeldOpen(target) || HeldOpen(replacement);
}

// What a failed replace left, and what this write knows of it.
struct Halfway {
    std::wstring target;
    Path replacement;  // our new file
    std::wstring backup;
    DWORD error;          // the replace's
    Identity old;         // the file read, as it was read
    std::uint64_t index;  // of our new file
    CopyRecord record;    // what the backup's name records
};

// The old copy kept under a name the user sees, since nothing proves that
// the file now under the name holds its notes; where it cannot be moved, it
// stays where it is. Returns where it is.
std::wstring KeepVisible(const Halfway& at) {
    const std::wstring kept =
        LongPath(Join(FolderOf(at.replacement), KeptName(NameOf(at.target), at.record)));
    return Calls().move_file(at.backup.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH) ? kept
                                                                                      : at.backup;
}

// The file under the name holds the notes the replace moved in, judged as
// the next writer would judge the backup it left.
bool MovedIn(const Halfway& at, const Look& file, const Look& aside) {
    return HoldsNotesOf(
        file.identity, at.record,
        aside.seen == Look::Seen::kFile ? std::optional(aside.identity) : std::nullopt);
}

// The replace takes up to three renames, and the system may stop after any
// of them (see the steps in profile_file.cpp). After a failure the notes
// are put back under the file's name before anything else, judged from the
// disk: the old copy from the backup name if there is one, else the new
// copy. A copy goes only where the file under the name is proven to hold its
// notes; what cannot be looked at is not taken as there. Returns whether the
// new copy is in place; throws, naming where the notes are, when neither
// can be put there or nothing can be told.
bool PutBack(const Halfway& at, bool& keep) {
    const std::string name = NameOf(at.target);
    const Look file = LookAt(at.target);
    const Look aside = LookAt(at.backup);
    if (file.seen == Look::Seen::kUnknown) {
        keep = true;
        throw NotesMovedAside("cannot replace " + name + " (" + Reason(at.error) +
                              ") nor tell what is under its name now (" + Reason(file.error) +
                              "); nothing was removed: its notes are in " + name + ", " +
                              Shown(at.backup) + " or " + Shown(at.replacement));
    }
    if (file.seen == Look::Seen::kFile) {
        if (MovedIn(at, file, aside)) {
            if (aside.seen != Look::Seen::kNothing) Calls().delete_file(at.backup.c_str());
            return true;
        }
        if (aside.seen == Look::Seen::kNothing) return false;
        // A copy the replace made of a file that stayed as it was read.
        if (aside.seen == Look::Seen::kFile && file.identity == at.old) {
            Calls().delete_file(at.backup.c_str());
            return false;
        }
        throw NotesMovedAside(NothingWritten(
            "cannot replace " + name + " (" + Reason(at.error) + "), and the " + name +
            " now there is not the one that was read; the notes as they were are kept in " +
            Shown(KeepVisible(at))));
    }
    const std::wstring from = LongPath(at.replacement);
    if (aside.seen != Look::Seen::kNothing) {
        if (Calls().move_file(at.backup.c_str(), at.target.c_str(), MOVEFILE_WRITE_THROUGH))
            return false;
        const DWORD back = GetLastError();
        if (Calls().move_file(from.c_str(), at.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            Calls().delete_file(at.backup.c_str());
            return true;
        }
        keep = true;
        throw NotesMovedAside("cannot replace " + name + " (" + Reason(at.error) +
                              ") nor put it back (" + Reason(back) + "): its notes are in " +
                              Shown(at.backup));
    }
    if (Calls().move_file(from.c_str(), at.target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    keep = true;
    throw NotesMovedAside("cannot replace " + name + " (" + Reason(at.error) +
                          ") nor put it back (" + Reason(GetLastError()) + "): its notes are in " +
                          Shown(at.replacement));
}

// Removes a temporary file that has taken the access rights of a file that
// allows us less: through its handle while it is open, which has every
// right it was created with; else by name, read-only as Wine may show it.
void Remove(Handle& file, const std::wstring& path) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (file.valid() &&
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose))
        return;
    file.Reset(INVALID_HANDLE_VALUE);
    if (DeleteFileW(path.c_str())) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

}  // namespace

FolderLock::FolderLock(const Path& folder, Mode mode, const Path& guarded)
    : folder_(folder), mode_(mode), native_(std::make_unique<Native>()) {
    const DWORD attributes = GetFileAttributesW(LongPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (IsMissing(GetLastError())) throw Error(refusals::NoFolder(Shown(folder)));
        Fail("cannot open the folder " + Shown(folder), GetLastError());
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Error(refusals::NotAFolder(Shown(folder)));
    const std::wstring path = LongPath(Join(folder, kLockFileName));
    const std::string shown = std::string(kLockFileName) + " in " + Shown(folder);
    const auto unusable = [&folder](LockFileFacts::Fault fault) {
        return LockFileUnusable({fault, Shown(folder), std::nullopt});
    };
    // No delete sharing: while a writer has it open, nobody removes it.
    // Always for writing too, even to read: Wine's LockFileEx locks a handle
    // open for reading only in the shared way, even when asked for the
    // writers' lock, and whoever may only read the file could hold every
    // writer off with it.
    LockSecurity security;
    const auto open = [&](DWORD disposition) {
        if (disposition == CREATE_NEW) MakeLockSecurity(security, folder, guarded);
        native_->lock.Reset(Calls().create_lock_file(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            disposition == CREATE_NEW ? &security.attributes : nullptr, disposition,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return native_->lock.valid();
    };
    // A link in its place is never followed: another user may have put it
    // there, to a file of ours or to none.
    const auto through_link = [&] {
        return ReachedThroughLink(native_->lock.get(), folder, Join(folder, kLockFileName));
    };
    // A reader that cannot open it so has no writer of ours to wait for:
    // whoever can write in the folder can make and open it.
    if (mode == Mode::kRead) {
        if (open(OPEN_EXISTING) && through_link()) native_->lock.Reset(INVALID_HANDLE_VALUE);
        return;
    }
    if (!open(OPEN_EXISTING)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) throw unusable(LockFileFacts::Fault::kNotWritable);
        if (error != ERROR_FILE_NOT_FOUND) Fail("cannot open the lock file " + shown, error);
        // A name that cannot be opened nor made is a link to nothing.
        if (!open(CREATE_NEW) &&
            (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) &&
            !open(OPEN_EXISTING))
            throw unusable(LockFileFacts::Fault::kLinkToNothing);
        if (!native_->lock.valid()) Fail("cannot make the lock file " + shown, GetLastError());
    }
    if (through_link()) throw unusable(LockFileFacts::Fault::kLink);
    if (GetFileType(native_->lock.get()) != FILE_TYPE_DISK)
        throw unusable(LockFileFacts::Fault::kNotAFile);
}

struct InPlace::Native {
    Handle file;
};

InPlace::InPlace(const Path& path, const Identity& expected)
    : path_(path), native_(std::make_unique<Native>()) {
    const std::string name = NameOf(path);
    native_->file.Reset(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!native_->file.valid()) Fail("cannot open " + name + " for writing", GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(native_->file.get(), &info))
        Fail("cannot look at " + name, GetLastError());
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (info.dwVolumeSerialNumber != expected.volume || index != expected.index)
        throw Error(name + " changed while it was being opened");
}

InPlace::~InPlace() = default;

void InPlace::Write(std::span<const std::string_view> chunks) {
    WriteAll(native_->file.get(), chunks, "cannot write " + NameOf(path_));
}

void InPlace::Finish() {
    if (!SetEndOfFile(native_->file.get()) || !FlushFileBuffers(native_->file.get()) ||
        !native_->file.Close())
        Fail("cannot write " + NameOf(path_), GetLastError());
}

void SyncFolder(const Path&) {}

bool IsEncrypted(const Path& path) { return Encrypted(path); }

Path UserDataFolder() {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    std::wstring base(size, L'\0');
    if (size == 0 || GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size) != size - 1)
        throw Error("there is no data folder of yours (LOCALAPPDATA is not set)");
    base.resize(size - 1);
    const Path folder = Join(base, "brimtick");
    if (!CreateDirectoryW(LongPath(folder).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        Fail("cannot make the folder " + Shown(folder), GetLastError());
    return folder;
}

TempFile::TempFile(const Path& folder, const std::string& name, std::optional<std::uint64_t> base)
    : folder_(folder), native_(std::make_unique<Native>()) {
    native_->base = base;
    CreationSecurity creation;
    const Path target = Join(folder, name);
    LimitToTarget(creation, target);
    native_->acls = creation.acls;
    // An encrypted file's content never reaches the disk in plain text:
    // its new copy is encrypted from the start, or not written at all.
    const bool encrypted = Encrypted(target);
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        native_->number = random();
        path_ = Join(folder, TemporaryName(name, native_->number, Copy::kNew, base));
        // Known to the Ctrl+C handler before it exists, since Ctrl+C right
        // after the create would leave it behind. Should the name be taken,
        // the handler may remove that file instead: it has the form of our
        // temporaries, which the next writer removes anyway.
        RegisterTemporary(path_);
        // Delete sharing lets the Ctrl+C handler remove it while it is open.
        native_->file.Reset(Calls().create_file(
            LongPath(path_).c_str(),
            GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_DELETE,
            &creation.attributes, CREATE_NEW,
            encrypted ? FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_NORMAL, nullptr));
        if (native_->file.valid()) {
            if (encrypted && !Encrypted(path_)) {
                Remove(native_->file, LongPath(path_));
                UnregisterTemporary();
                throw Error(name + " is encrypted, and a temporary file in " + Shown(folder) +
                            " could not be");
            }
            return;
        }
        const DWORD error = GetLastError();
        UnregisterTemporary();
        if (error == ERROR_ACCESS_DENIED && !encrypted)
            throw NoNewFiles("you may not create files in " + Shown(folder));
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            Fail(std::string("cannot create ") + (encrypted ? "an encrypted" : "a") +
                     " temporary file in " + Shown(folder),
                 error);
    }
    Fail("cannot create a temporary file in " + Shown(folder), ERROR_FILE_EXISTS);
}

TempFile::~TempFile() {
    if (!placed_ && !native_->keep) Remove(native_->file, LongPath(path_));
    native_->file.Reset(INVALID_HANDLE_VALUE);
    UnregisterTemporary();
}

void TempFile::Write(std::span<const std::string_view> chunks) {
    WriteAll(native_->file.get(), chunks, "cannot write a temporary file in " + Shown(folder_));
}

// Attributes such as hidden are set on the new copy beforehand too, since
// Wine's ReplaceFileW does not carry them over. A new file keeps the
// folder's defaults, which it was created with.
AccessTaken TempFile::TakeAccessOf(ExistingFile* old, const std::string& target_name) {
    if (old == nullptr) return {};
    native_->old = old->identity();
    native_->attributes =
        old->native().attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (!native_->acls) return {};
    return KeepAccess(old->native().file.get(), native_->file.get(), target_name,
                      "a temporary file in " + Shown(folder_));
}

void TempFile::Commit() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FlushFileBuffers(native_->file.get()) ||
        !GetFileInformationByHandle(native_->file.get(), &info) || !native_->file.Close())
        Fail("cannot write a temporary file in " + Shown(folder_), GetLastError());
    native_->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool TempFile::Replace(const Path& target, bool target_exists) {
    const std::wstring to = LongPath(target);
    const std::wstring from = LongPath(path_);
    // The old file, for a moment, under a name of the same folder: then
    // every failure ReplaceFileW documents leaves both copies under a name.
    // The name records which file the replace moves in, so that a writer
    // killed halfway leaves the proof that the file holds the old notes.
    CopyRecord record{Copy::kOld, std::to_string(native_->number), native_->base, native_->index};
    const std::wstring backup =
        LongPath(Join(folder_, TemporaryName(NameOf(target), native_->number, Copy::kOld,
                                             record.base, record.moved_in)));
    if (native_->attributes != 0) SetFileAttributesW(from.c_str(), native_->attributes);
    // A failure to carry the access control list over is a failure, except
    // on a volume that keeps none: there is nothing to lose there.
    const DWORD flags = native_->acls ? 0 : REPLACEFILE_IGNORE_MERGE_ERRORS;
    const BOOL done = target_exists
                          ? Calls().replace_file(to.c_str(), from.c_str(), backup.c_str(), flags,
                                                 nullptr, nullptr)
                          : Calls().move_file(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    const DWORD error = GetLastError();
    // Done: the replace's own word that the new file is in.
    if (done && target_exists) Calls().delete_file(backup.c_str());
    const auto put_back = [&] {
        return PutBack(
            {to, path_, backup, error, native_->old.value_or(Identity{}), native_->index, record},
            native_->keep);
    };
    if (done || (target_exists && put_back())) {
        placed_ = true;
        return true;
    }
    if (!HeldByAnother(error, to, from)) Fail("cannot replace " + NameOf(target), error);
    return false;
}

}  // namespace brimtick::fsys

namespace brimtick {

void RemoveTemporaryFilesOnSignals() { SetConsoleCtrlHandler(fsys::RemoveOnControl, TRUE); }

}  // namespace brimtick

// Streaming: the old file read at offsets, and runs of it copied into the
// new one.

namespace brimtick::fsys {

std::size_t ExistingFile::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        const std::uint64_t from = offset + got;
        at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD n = 0;
        if (!Calls().read_file(native_->file.get(), into + got, want, &n, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            if (KeptFromUs(error)) throw InUse(NameOf(path_) + " is in use by another program");
            Fail("cannot read " + NameOf(path_), error);
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

void TempFile::CopyFrom(ExistingFile& old, std::uint64_t begin, std::uint64_t end) {
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    while (begin < end) {
        const std::size_t got =
            old.ReadAt(begin, buffer.get(),
                       static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, end - begin)));
        if (got == 0) return;  // it changed, which the check before the replace sees
        const std::string_view chunk[] = {{buffer.get(), got}};
        Write(chunk);
        begin += got;
    }
}

}  // namespace brimtick::fsys
