// The file on disk, on Windows (run under Wine): paths outside ASCII and
// beyond 260 characters and names ending in a dot, the read-only and hidden
// attributes, who may read the file, a file another program holds open,
// every way a replace can stop halfway, and the platform's own reader
// reading what we wrote.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "creation_writer.h"
#include "error.h"
#include "file_system.h"
#include "profile_file.h"
#include "support.h"
#include "temporary_name.h"
#include "win32_calls.h"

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
              "there is no folder " + Utf8(fs::absolute(folder / "x")) + "; nothing was written");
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
              "notes.pnid is read-only (its Read-only attribute is set; clear it in the file's "
              "Properties, or run attrib -r notes.pnid); nothing was written");
    EXPECT_EQ(Slurp(notes), "[a]\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});

    ASSERT_TRUE(SetFileAttributesW(notes.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
    EXPECT_EQ(Slurp(notes), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    EXPECT_TRUE(GetFileAttributesW(notes.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// Another program holds the file open: without delete sharing, which stops
// the replace, or without sharing at all, which stops even reading it. The
// writer (and the reader) waits a moment for it, then gives up with the
// file as it was. (Wine does not keep a reader from a range that another
// program locked: the writer's table shows that case.)
TEST(WindowsSharing, AFileHeldOpenIsWaitedForThenReported) {
    const std::string busy = "notes.pnid is in use by another program";
    for (const DWORD sharing : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{0}}) {
        SCOPED_TRACE(sharing == 0 ? "no sharing" : "no delete sharing");
        TempDir dir;
        const fs::path notes = dir.path() / "notes.pnid";
        Spit(notes, "[a]\r\n");
        HANDLE held =
            CreateFileW(notes.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(notes)); }),
                  busy + "; nothing was written");
        EXPECT_EQ(ErrorOf([&] { ReadFile(Utf8(notes)); }), sharing == 0 ? busy : "no error");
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
}

// A folder whose name ends in a dot or a blank is that folder, not the one
// the system's path rules would trim it to.
TEST(WindowsPaths, FolderNamesEndingInADotOrABlankAreKept) {
    TempDir dir;
    for (const char* name : {"notes.", "notes "}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir.path() / name;
        ASSERT_TRUE(CreateDirectoryW(Long(folder).c_str(), nullptr)) << GetLastError();
        const fs::path notes = folder / "notes.pnid";
        // Removed here: the paths TempDir uses drop the dot. The writers'
        // lock file stays in every folder written in, so it goes too.
        const struct Removed {
            std::wstring file, lock, folder;
            ~Removed() {
                DeleteFileW(file.c_str());
                DeleteFileW(lock.c_str());
                RemoveDirectoryW(folder.c_str());
            }
        } removed{Long(notes), Long(folder / fsys::kLockFileName), Long(folder)};
        WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
        WriteProfileStruct("a", "creation", kRecord, Utf8(folder / ".." / name / "notes.pnid"));
        EXPECT_EQ(ReadFile(Utf8(notes)), std::string("[a]\r\ncreation=") + kValue + "\r\n");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{name});
        // The lock is taken in that folder too, not in the trimmed one.
        EXPECT_NE(GetFileAttributesW(Long(folder / fsys::kLockFileName).c_str()),
                  INVALID_FILE_ATTRIBUTES);
    }
}

// Who may read and write the new file: never more than the old one, even
// before it takes its place, and ACLs are never dropped on the way.
struct Seen {
    std::vector<DWORD> flags;
    bool same_access = true;
};
Seen g_seen;

std::string AccessOf(const wchar_t* path) {
    HANDLE file =
        CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot open: " + std::to_string(GetLastError());
    DWORD size = 0;
    GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::string security(size, '\0');
    GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security.data(), size, &size);
    CloseHandle(file);
    return security;
}

BOOL WINAPI WatchingReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                            LPVOID exclude, LPVOID reserved) {
    g_seen.flags.push_back(flags);
    if (AccessOf(replaced) != AccessOf(replacement)) g_seen.same_access = false;
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

// Puts the writer's calls back at the end of a test that changed them.
struct CallsRestored {
    fsys::Win32Calls saved = fsys::Calls();
    ~CallsRestored() { fsys::Calls() = saved; }
};

// Under Wine an owner-only list is what a 0600 file shows; Wine gives a new
// file no more than that list allows, and the umask allows.
TEST(WindowsAccess, TheNewFileAllowsNoMoreThanTheOldOne) {
    TempDir dir;
    const fs::path notes = dir.path() / "notes.pnid";
    Spit(notes, "[a]\r\n");
    HANDLE file =
        CreateFileW(notes.c_str(), READ_CONTROL | WRITE_DAC, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    ACL* acl = reinterpret_cast<ACL*>(LocalAlloc(LPTR, 256));
    ASSERT_TRUE(InitializeAcl(acl, 256, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                    reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    ASSERT_TRUE(SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &descriptor));
    CloseHandle(file);
    LocalFree(acl);
    const std::string before = AccessOf(notes.c_str());

    CallsRestored restored;
    fsys::Calls().replace_file = WatchingReplace;
    g_seen = {};
    WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
    EXPECT_EQ(Slurp(notes), std::string("[a]\r\ncreation=") + kValue + "\r\n");
    EXPECT_TRUE(g_seen.same_access);
    EXPECT_EQ(AccessOf(notes.c_str()), before);
    // The volume keeps ACLs: a failure to keep them is a failure.
    EXPECT_EQ(g_seen.flags, std::vector<DWORD>{0});
}

std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = text ? text : L"error " + std::to_wstring(error);
    LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
        reason.pop_back();
    return Utf8(fs::path(reason));
}

// Whether the old file's list is shown protected from its folder's.
bool g_protected = false;

BOOL WINAPI ProtectionShown(HANDLE file, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR security,
                            DWORD size, LPDWORD needed) {
    if (!GetKernelObjectSecurity(file, what, security, size, needed)) return FALSE;
    SetSecurityDescriptorControl(security, SE_DACL_PROTECTED, g_protected ? SE_DACL_PROTECTED : 0);
    return TRUE;
}

std::vector<SECURITY_INFORMATION> g_security_set;

DWORD WINAPI RecordingSetSecurity(HANDLE, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID,
                                  PSID, PACL dacl, PACL) {
    g_security_set.push_back(what);
    return type == SE_FILE_OBJECT && dacl != nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// The new file inherits from its folder exactly when the old one did: the
// call made for files is asked to protect its list or not, as the old
// list's control says. Wine keeps no lists of its own (nor their control)
// and would turn one into Unix permissions: through the table, the old
// list shows as protected or not, the call is recorded, and the writer is
// told it runs on Windows.
TEST(WindowsAccess, TheNewFileInheritsFromItsFolderAsTheOldOneDid) {
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protected" : "inheriting");
        TempDir dir;
        const fs::path notes = dir.path() / "notes.pnid";
        Spit(notes, "[a]\r\n");
        CallsRestored restored;
        fsys::Calls().under_wine = [] { return false; };
        fsys::Calls().get_security = ProtectionShown;
        fsys::Calls().set_security_info = RecordingSetSecurity;
        g_protected = protect;
        g_security_set.clear();
        WriteProfileStruct("a", "creation", kRecord, Utf8(notes));
        EXPECT_EQ(Slurp(notes), std::string("[a]\r\ncreation=") + kValue + "\r\n");
        EXPECT_EQ(g_security_set, std::vector<SECURITY_INFORMATION>{
                                      GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      (protect ? PROTECTED_DACL_SECURITY_INFORMATION
                                               : UNPROTECTED_DACL_SECURITY_INFORMATION)});
    }
}

// An encrypted notes.pnid (EFS, which Wine lacks: shown through the table).
// Its new copy is created encrypted, so that the notes never reach the disk
// in plain text; when it cannot be, nothing is written.
struct Encryption {
    bool old = false;      // whether notes.pnid shows as encrypted
    bool refused = false;  // whether creating an encrypted file fails
    bool kept = true;      // whether a file created encrypted shows so
};
Encryption g_encryption;
std::vector<DWORD> g_created;  // the attributes each temporary file was created with

DWORD WINAPI EncryptedAttributes(LPCWSTR name) {
    const DWORD real = GetFileAttributesW(name);
    const std::wstring_view path(name);
    if (real == INVALID_FILE_ATTRIBUTES) return real;
    if (path.ends_with(L"\\notes.pnid") && g_encryption.old) return real | FILE_ATTRIBUTE_ENCRYPTED;
    if (path.ends_with(L".tmp") && g_encryption.kept && !g_created.empty() &&
        (g_created.back() & FILE_ATTRIBUTE_ENCRYPTED))
        return real | FILE_ATTRIBUTE_ENCRYPTED;
    return real;
}

HANDLE WINAPI EncryptingCreate(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE template_file) {
    if (std::wstring_view(name).ends_with(L".tmp")) {
        g_created.push_back(flags);
        if (g_encryption.refused && (flags & FILE_ATTRIBUTE_ENCRYPTED)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        flags &= ~static_cast<DWORD>(FILE_ATTRIBUTE_ENCRYPTED);
    }
    return CreateFileW(name, access, share, security, disposition, flags, template_file);
}

TEST(WindowsEncryption, AnEncryptedFilesNewCopyIsEncryptedFromTheStart) {
    const std::string written = std::string("[a]\r\ncreation=") + kValue + "\r\n";
    struct Case {
        const char* what;
        Encryption encryption;
        DWORD created;        // the attributes the temporary file was asked for
        std::string message;  // after the folder's name, "" when written
    };
    const Case cases[] = {
        {"a plain file", {false, false, true}, FILE_ATTRIBUTE_NORMAL, ""},
        {"an encrypted file", {true, false, true}, FILE_ATTRIBUTE_ENCRYPTED, ""},
        {"encryption refused",
         {true, true, true},
         FILE_ATTRIBUTE_ENCRYPTED,
         ": " + Reason(ERROR_ACCESS_DENIED) + "; nothing was written"},
        {"created, but not encrypted",
         {true, false, false},
         FILE_ATTRIBUTE_ENCRYPTED,
         " could not be; nothing was written"},
    };
    CallsRestored restored;
    fsys::Calls().get_attributes = EncryptedAttributes;
    fsys::Calls().create_file = EncryptingCreate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path notes = dir.path() / "notes.pnid";
        Spit(notes, "[a]\r\n");
        g_encryption = c.encryption;
        g_created.clear();
        const std::string error =
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(notes)); });
        EXPECT_EQ(g_created, std::vector<DWORD>{c.created});
        if (c.message.empty()) {
            EXPECT_EQ(error, "no error");
        } else {
            EXPECT_TRUE(error.ends_with(Utf8(dir.path()) + c.message)) << error;
            EXPECT_TRUE(error.starts_with(
                c.encryption.refused ? "cannot create an encrypted temporary file in "
                                     : "notes.pnid is encrypted, and a temporary file in "))
                << error;
        }
        EXPECT_EQ(Slurp(notes), c.message.empty() ? written : "[a]\r\n");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
    }
}

// Every outcome ReplaceFileW documents, with the files left as Microsoft
// describes them: the notes end up under the file's own name, old or new,
// with nothing else beside them; when they cannot, the message names the
// file that holds them.
enum class Leaves { kBoth, kNoTarget, kTargetAtBackup };
enum class Holds { kNothing, kTarget, kReplacement };
struct Fault {
    DWORD error;
    Leaves leaves;
    int times;   // then the real call
    Holds held;  // by another program, until the next try
    bool moves_fail = false;
    bool backup_moves_fail = false;
};
Fault g_fault;
int g_calls = 0;
HANDLE g_holder = INVALID_HANDLE_VALUE;

void LetGo() {
    if (g_holder != INVALID_HANDLE_VALUE) CloseHandle(g_holder);
    g_holder = INVALID_HANDLE_VALUE;
}

BOOL WINAPI FaultyReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                          LPVOID exclude, LPVOID reserved) {
    LetGo();
    if (++g_calls > g_fault.times)
        return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
    if (g_fault.leaves == Leaves::kNoTarget) {
        // Out of the way first, as the file is open: deleting it would
        // leave its name taken until it is closed.
        const std::wstring gone = std::wstring(replaced) + L".gone";
        MoveFileExW(replaced, gone.c_str(), 0);
        DeleteFileW(gone.c_str());
    }
    if (g_fault.leaves == Leaves::kTargetAtBackup) MoveFileExW(replaced, backup, 0);
    if (g_fault.held != Holds::kNothing)
        g_holder =
            CreateFileW(g_fault.held == Holds::kTarget ? replaced : replacement, GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetLastError(g_fault.error);
    return FALSE;
}

BOOL WINAPI FaultyMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (g_fault.moves_fail ||
        (g_fault.backup_moves_fail && std::wstring_view(from).ends_with(L".bak"))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

// The same through the table, as Windows reports it however the other
// program holds the file: each refusal to open is tried again for about
// two seconds, a writer's and a reader's alike.
int g_refusals = 0;
int g_opens = 0;
DWORD g_refusal = ERROR_SHARING_VIOLATION;

HANDLE WINAPI BusyOpen(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE template_file) {
    if (std::wstring_view(name).ends_with(L"\\notes.pnid") && ++g_opens <= g_refusals) {
        SetLastError(g_refusal);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, template_file);
}

TEST(WindowsSharing, EveryRefusalToOpenIsWaitedFor) {
    CallsRestored restored;
    fsys::Calls().create_file = BusyOpen;
    const std::string written = std::string("[a]\r\ncreation=") + kValue + "\r\n";
    struct Case {
        DWORD error;
        int refusals;
        int opens;  // by the reader, and by the writer
        std::string write_error, read_error;
    };
    const std::string busy = "notes.pnid is in use by another program";
    const Case cases[] = {
        {ERROR_SHARING_VIOLATION, 20, 21, "no error", "no error"},
        {ERROR_LOCK_VIOLATION, 20, 21, "no error", "no error"},
        {ERROR_SHARING_VIOLATION, 99, 21, busy + "; nothing was written", busy},
        {ERROR_ACCESS_DENIED, 1, 1,
         "cannot open notes.pnid: " + Reason(ERROR_ACCESS_DENIED) + "; nothing was written",
         "cannot open notes.pnid: " + Reason(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + " " + std::to_string(c.refusals) + " times");
        TempDir dir;
        const fs::path notes = dir.path() / "notes.pnid";
        Spit(notes, "[a]\r\n");
        g_refusal = c.error;
        g_refusals = c.refusals;
        g_opens = 0;
        EXPECT_EQ(ErrorOf([&] { ReadFile(Utf8(notes)); }), c.read_error);
        EXPECT_EQ(g_opens, c.opens);
        g_opens = 0;
        EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(notes)); }),
                  c.write_error);
        EXPECT_EQ(g_opens, c.opens);
        EXPECT_EQ(Slurp(notes), c.write_error == "no error" ? written : "[a]\r\n");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
    }
}

bool g_range_refused = false;

// Refuses, once, the first read of a piece that starts past the first
// piece, as another program's lock on that range does.
BOOL WINAPI ReadPastALockedRange(HANDLE file, LPVOID into, DWORD size, LPDWORD got,
                                 LPOVERLAPPED at) {
    if (!g_range_refused && at != nullptr && at->Offset >= 900'000 && size > 4096) {
        g_range_refused = true;
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    return ::ReadFile(file, into, size, got, at);
}

// A range kept from a reader is waited for where it is read: a listing that
// has printed the notes before it does not start again and print them twice.
TEST(WindowsSharing, ARangeKeptFromAListingIsWaitedForWhereItIsRead) {
    TempDir dir;
    const std::string note = std::string("creation=") + kValue + "\r\n";
    std::string text = "[a]\r\n" + note + "[b]\r\n" + note;
    for (int i = 0; i < 30'000; ++i) text += std::string(48, ';') + "\r\n";
    text += "[c]\r\n" + note;
    Spit(dir / "notes.pnid", text);
    CallsRestored restored;
    fsys::Calls().read_file = ReadPastALockedRange;
    g_range_refused = false;
    std::vector<std::string> listed;
    ReadFileWith(dir / "notes.pnid", [&](ByteSource* file) {
        ASSERT_NE(file, nullptr);
        VisitNotes(*file,
                   [&](std::string_view id, const StoredCreation&) { listed.emplace_back(id); });
    });
    EXPECT_TRUE(g_range_refused);
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WindowsReplace, EveryDocumentedFailureLeavesTheNotesUnderTheirName) {
    const std::string old_bytes = "[a]\r\n";
    const std::string new_bytes = old_bytes + "creation=" + kValue + "\r\n";
    const std::string failed = "; nothing was written";
    struct Case {
        const char* what;
        Fault fault;
        int calls;
        const std::string* holds;  // the bytes under the name, or in the file the message names
        std::string message;       // "" when the write landed
    };
    const Case cases[] = {
        {"1175: the file could not be removed, and stays",
         {ERROR_UNABLE_TO_REMOVE_REPLACED, Leaves::kBoth, 99, Holds::kNothing},
         1,
         &old_bytes,
         "cannot replace notes.pnid: " + Reason(ERROR_UNABLE_TO_REMOVE_REPLACED) + failed},
        {"1175 while another program holds the file: tried again",
         {ERROR_UNABLE_TO_REMOVE_REPLACED, Leaves::kBoth, 1, Holds::kTarget},
         2,
         &new_bytes,
         ""},
        {"1176 with a backup name: both files keep their names",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kBoth, 99, Holds::kNothing},
         1,
         &old_bytes,
         "cannot replace notes.pnid: " + Reason(ERROR_UNABLE_TO_MOVE_REPLACEMENT) + failed},
        {"1176 as without a backup name: the file is gone, the new one goes there",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kNoTarget, 99, Holds::kNothing},
         1,
         &new_bytes,
         ""},
        {"1177: the file is under the backup name, and is put back",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::kTargetAtBackup, 99, Holds::kNothing},
         1,
         &old_bytes,
         "cannot replace notes.pnid: " + Reason(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) + failed},
        {"1177 while another program reads the new file: put back, tried again",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::kTargetAtBackup, 1, Holds::kReplacement},
         2,
         &new_bytes,
         ""},
        {"1177, and the backup cannot be moved back: the new file goes there",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::kTargetAtBackup, 99, Holds::kNothing, false,
          true},
         1,
         &new_bytes,
         ""},
        {"1177, and nothing can be moved: the message names the backup",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::kTargetAtBackup, 99, Holds::kNothing, true},
         1,
         &old_bytes,
         "cannot replace notes.pnid (" + Reason(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) +
             ") nor put it back (" + Reason(ERROR_ACCESS_DENIED) + "): its notes are in "},
        {"1176 without the file, and nothing can be moved: the message names the new file",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kNoTarget, 99, Holds::kNothing, true},
         1,
         &new_bytes,
         "cannot replace notes.pnid (" + Reason(ERROR_UNABLE_TO_MOVE_REPLACEMENT) +
             ") nor put it back (" + Reason(ERROR_ACCESS_DENIED) + "): its notes are in "},
        {"access denied: said at once",
         {ERROR_ACCESS_DENIED, Leaves::kBoth, 99, Holds::kNothing},
         1,
         &old_bytes,
         "cannot replace notes.pnid: " + Reason(ERROR_ACCESS_DENIED) + failed},
        {"a sharing violation: waited for, then reported",
         {ERROR_SHARING_VIOLATION, Leaves::kBoth, 99, Holds::kNothing},
         21,
         &old_bytes,
         "notes.pnid is in use by another program" + failed},
    };
    CallsRestored restored;
    fsys::Calls().replace_file = FaultyReplace;
    fsys::Calls().move_file = FaultyMove;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path notes = dir.path() / "notes.pnid";
        Spit(notes, old_bytes);
        g_fault = c.fault;
        g_calls = 0;
        const std::string error =
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, Utf8(notes)); });
        LetGo();
        EXPECT_EQ(g_calls, c.calls);
        const auto named = error.find("its notes are in ");
        if (named == std::string::npos) {
            EXPECT_EQ(error, c.message.empty() ? "no error" : c.message);
            EXPECT_EQ(Slurp(notes), *c.holds);
            EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
            continue;
        }
        // The file the message names holds the notes, and nothing is removed.
        EXPECT_EQ(error.substr(0, named + 17), c.message);
        const std::string holder = error.substr(named + 17);
        const std::u8string text(holder.begin(), holder.end());
        EXPECT_EQ(Slurp(fs::path(text)), *c.holds);
        const auto entries = Entries(dir.path());
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "notes.pnid"), 0);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), Utf8(fs::path(text).filename())), 1);
    }
}

// Outcomes no error code settles: a replace that reports a failure but moved
// the new file in, a notes.pnid made again meanwhile, a name that cannot be
// looked at (a share whose connection dropped), a copy that cannot be
// removed. Nothing is removed that the file under the name is not proven
// to hold.
enum class Then { kNothing, kDoneAnyway, kRemade };
Then g_then = Then::kNothing;
DWORD g_look_error = 0;  // looking at notes.pnid fails so once the replace was called
bool g_look_always = false;
bool g_deletes_fail = false;

BOOL WINAPI DoubtfulReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                            LPVOID exclude, LPVOID reserved) {
    ++g_calls;
    if (g_then == Then::kDoneAnyway) {
        ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    }
    if (g_then == Then::kRemade) {
        MoveFileExW(replaced, backup, 0);
        Spit(fs::path(replaced), "[fresh]\r\n");
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

HANDLE WINAPI DoubtfulLook(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
    if (g_look_error != 0 && (g_calls > 0 || g_look_always) &&
        std::wstring_view(path).ends_with(L"\\notes.pnid")) {
        SetLastError(g_look_error);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI DoubtfulDelete(LPCWSTR path) {
    if (g_deletes_fail) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return DeleteFileW(path);
}

struct Doubts {
    CallsRestored restored;
    Doubts(Then then, DWORD look_error = 0, bool deletes_fail = false, bool always = false) {
        g_then = then;
        g_look_error = look_error;
        g_deletes_fail = deletes_fail;
        g_look_always = always;
        g_calls = 0;
        fsys::Calls().replace_file = DoubtfulReplace;
        fsys::Calls().move_file = FaultyMove;
        fsys::Calls().open_to_look = DoubtfulLook;
        fsys::Calls().delete_file = DoubtfulDelete;
        g_fault = {};
    }
};

const std::string kOld = "; mine\r\n[a]\r\n[b]\r\n";
const std::string kNew = "; mine\r\n[a]\r\ncreation=" + std::string(kValue) + "\r\n[b]\r\n";

std::vector<std::string> Hidden(const std::vector<std::string>& entries) {
    std::vector<std::string> hidden;
    for (const auto& entry : entries)
        if (entry.starts_with(".")) hidden.push_back(entry);
    return hidden;
}

TEST(WindowsReplace, AFailureReportedAfterTheNewFileWentInIsASuccess) {
    Doubts doubts(Then::kDoneAnyway);
    TempDir dir;
    Spit(dir / "notes.pnid", kOld);
    EXPECT_EQ(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
              "no error");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNew);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

// The note manager made a fresh notes.pnid while the old one was under the
// backup name: the old notes are kept where the user sees them.
TEST(WindowsReplace, ANotesFileMadeAgainMeanwhileNeverCostsTheOldNotes) {
    Doubts doubts(Then::kRemade);
    TempDir dir;
    Spit(dir / "notes.pnid", kOld);
    const std::string error =
        ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); });
    const std::string start = "cannot replace notes.pnid (" +
                              Reason(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) +
                              "), and the notes.pnid now there is not the one that was read; "
                              "the notes as they were are kept in ";
    ASSERT_TRUE(error.starts_with(start)) << error;
    EXPECT_TRUE(error.ends_with(".old; nothing was written")) << error;
    const std::string kept = error.substr(start.size(), error.size() - start.size() - 21);
    const std::u8string text(kept.begin(), kept.end());
    EXPECT_EQ(Slurp(fs::path(text)), kOld);
    EXPECT_EQ(Slurp(dir / "notes.pnid"), "[fresh]\r\n");
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{"notes.pnid", Utf8(fs::path(text).filename())}));
}

// A share whose connection dropped inside the replace: nothing is taken for
// there or gone, and nothing is removed.
TEST(WindowsReplace, ANameThatCannotBeLookedAtIsNeverTakenForThere) {
    {
        Doubts doubts(Then::kNothing, ERROR_NETNAME_DELETED);
        g_fault = {ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kNoTarget, 99, Holds::kNothing};
        fsys::Calls().replace_file = FaultyReplace;
        TempDir dir;
        Spit(dir / "notes.pnid", kOld);
        const std::string error =
            ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); });
        EXPECT_TRUE(error.starts_with(
            "cannot replace notes.pnid (" + Reason(ERROR_UNABLE_TO_MOVE_REPLACEMENT) +
            ") nor tell what is under its name now (" + Reason(ERROR_NETNAME_DELETED) +
            "); nothing was removed: its notes are in notes.pnid, "))
            << error;
        const auto left = Hidden(Entries(dir.path()));
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].ends_with(".tmp"));
        EXPECT_NE(error.find(left[0]), std::string::npos) << error;
        EXPECT_EQ(Slurp(dir / left[0]), kNew);
    }
    // Copies a killed writer left, which the file would prove superfluous,
    // stay while the file cannot be looked at.
    TempDir dir;
    Spit(dir / "notes.pnid", kOld);
    const auto at = fsys::IdentityOf(fsys::PathOf(dir / "notes.pnid"))->index;
    const std::string copies[] = {
        fsys::TemporaryName("notes.pnid", 7, fsys::Copy::kNew, at),
        fsys::TemporaryName("notes.pnid", 8, fsys::Copy::kOld, at + 1, at)};
    for (const auto& copy : copies) Spit(dir / copy, kOld);
    Doubts doubts(Then::kNothing, ERROR_NETNAME_DELETED, false, true);
    EXPECT_EQ(
        ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); }),
        "cannot look at notes.pnid: " + Reason(ERROR_NETNAME_DELETED) + "; nothing was written");
    EXPECT_EQ(Hidden(Entries(dir.path())), (std::vector<std::string>{copies[0], copies[1]}));
}

// A backup that cannot be removed after the replace stays hidden, with the
// proof in its name: the next writer removes it.
TEST(WindowsReplace, ABackupThatCannotBeRemovedGoesWithTheNextWrite) {
    TempDir dir;
    Spit(dir / "notes.pnid", kOld);
    {
        Doubts doubts(Then::kNothing, 0, true);
        WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid");
    }
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNew);
    const auto left = Hidden(Entries(dir.path()));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".bak"));
    EXPECT_EQ(Slurp(dir / left[0]), kOld);
    WriteProfileStruct("b", "creation", kRecord, dir / "notes.pnid");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

// A writer killed inside ReplaceFileW, with the old file under the backup
// name and the name empty: the next writer puts it back. Once notes.pnid
// was made again by another program, the old notes are kept in sight.
TEST(WindowsReplace, AKilledReplacesBackupIsPutBackOrKept) {
    for (const bool remade : {false, true}) {
        SCOPED_TRACE(remade ? "notes.pnid made again" : "the name empty");
        TempDir dir;
        Spit(dir / "old", kOld);
        Spit(dir / "new", kNew);
        const auto old_at = fsys::IdentityOf(fsys::PathOf(dir / "old"))->index;
        const auto new_at = fsys::IdentityOf(fsys::PathOf(dir / "new"))->index;
        fs::rename(
            dir.path() / "old",
            dir.path() / fsys::TemporaryName("notes.pnid", 9, fsys::Copy::kOld, old_at, new_at));
        fs::rename(dir.path() / "new",
                   dir.path() / fsys::TemporaryName("notes.pnid", 9, fsys::Copy::kNew, old_at));
        if (remade) Spit(dir / "notes.pnid", "[fresh]\r\n");
        const std::string error =
            ErrorOf([&] { WriteProfileStruct("b", "creation", kRecord, dir / "notes.pnid"); });
        if (!remade) {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(Slurp(dir / "notes.pnid"),
                      kOld.substr(0, kOld.size() - 2) + "\r\ncreation=" + kValue + "\r\n");
            EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
            continue;
        }
        EXPECT_NE(error.find("notes.pnid.9.old (the notes as they were before that write), "),
                  std::string::npos)
            << error;
        EXPECT_EQ(Slurp(dir / "notes.pnid.9.old"), kOld);
        EXPECT_EQ(Slurp(dir / "notes.pnid.9.new"), kNew);
        EXPECT_EQ(Slurp(dir / "notes.pnid"), "[fresh]\r\n");
    }
}

// A folder that lets the user change notes.pnid but make no file in it: the
// file is written in place, after a copy of it is kept in the user's own
// data folder, which the user is told of.
std::wstring g_no_new_files;  // the folder that refuses them

HANDLE WINAPI RefusingCreate(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE model) {
    if (disposition == CREATE_NEW &&
        std::wstring_view(path).find(g_no_new_files) != std::wstring_view::npos) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

TEST(WindowsInPlace, AFolderThatAllowsNoNewFileIsWrittenInPlace) {
    CallsRestored restored;
    fsys::Calls().create_file = RefusingCreate;
    TempDir dir;
    g_no_new_files = dir.path().filename().wstring();
    Spit(dir / "notes.pnid", kOld);
    const auto was = fsys::IdentityOf(fsys::PathOf(dir / "notes.pnid"));
    EditOptions options;
    std::string told;
    options.notice = [&](const std::string& text) { told = text; };
    WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid", options);
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNew);
    EXPECT_EQ(fsys::IdentityOf(fsys::PathOf(dir / "notes.pnid"))->index, was->index);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
    const std::string start = "you may not create files in ";
    const std::string middle =
        ", so notes.pnid was written in place, as the platform's own "
        "routine writes it; its notes as they were are kept in ";
    ASSERT_TRUE(told.starts_with(start)) << told;
    const auto at = told.find(middle);
    ASSERT_NE(at, std::string::npos) << told;
    const std::string copy = told.substr(at + middle.size());
    EXPECT_NE(copy.find("\\brimtick\\notes.pnid."), std::string::npos) << copy;
    const std::u8string text(copy.begin(), copy.end());
    EXPECT_EQ(Slurp(fs::path(text)), kOld);
    fs::remove(fs::path(text));
    // An encrypted file is not copied in plain text to be written in place.
    {
        CallsRestored encrypted;
        fsys::Calls().get_attributes = EncryptedAttributes;
        g_encryption = {true, false, true};
        g_created.clear();
        const std::string refused =
            ErrorOf([&] { WriteProfileStruct("b", "creation", kRecord, dir / "notes.pnid"); });
        EXPECT_TRUE(refused.starts_with("cannot create an encrypted temporary file in "))
            << refused;
        EXPECT_EQ(Slurp(dir / "notes.pnid"), kNew);
        EXPECT_FALSE(fs::exists(fs::path(text)));
    }
    // A new notes.pnid cannot be made there at all: said with what to do.
    fs::remove(dir.path() / "notes.pnid");
    EXPECT_TRUE(ErrorOf([&] { WriteProfileStruct("a", "creation", kRecord, dir / "notes.pnid"); })
                    .ends_with(", so notes.pnid cannot be made there; the folder's owner can make "
                               "it, or let you create files there; nothing was written"));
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

// The list that notes.pnid (or, while there is none, its folder) shows, and
// each entry of the list the lock file was made with: Wine keeps no lists
// of its own, so both go through the table.
std::vector<BYTE> g_shown_security;
std::vector<std::string> g_lock_entries;
bool g_lock_protected = false;

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    const std::string shown = Utf8(fs::path(text));
    LocalFree(text);
    return shown;
}

std::string WellKnown(WELL_KNOWN_SID_TYPE kind) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    return CreateWellKnownSid(kind, nullptr, sid, &size) ? SidText(sid) : "?";
}

std::string Me() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE user[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    return SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}

BOOL WINAPI ShownSecurity(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR security, DWORD size,
                          LPDWORD needed) {
    *needed = static_cast<DWORD>(g_shown_security.size());
    if (size < g_shown_security.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(security, g_shown_security.data(), g_shown_security.size());
    return TRUE;
}

HANDLE WINAPI RecordingLockCreate(LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
    if (std::wstring_view(name).ends_with(L"\\.brimtick.lock") && disposition == CREATE_NEW &&
        security != nullptr && security->lpSecurityDescriptor != nullptr) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(security->lpSecurityDescriptor, &control, &revision);
        g_lock_protected = (control & SE_DACL_PROTECTED) != 0;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted);
        for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            GetAce(dacl, i, reinterpret_cast<void**>(&ace));
            g_lock_entries.push_back(
                std::string(ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "deny ") +
                (ace->Mask == (FILE_GENERIC_READ | FILE_GENERIC_WRITE) ? "" : "odd mask ") +
                SidText(&ace->SidStart));
        }
    }
    return CreateFileW(name, access, share, security, disposition, flags, model);
}

// A self-relative descriptor whose list holds `entries`: type, flags, mask, whom.
struct Entry {
    bool allowed;
    BYTE flags;
    ACCESS_MASK mask;
    WELL_KNOWN_SID_TYPE whom;
};
std::vector<BYTE> DescriptorOf(const std::vector<Entry>& entries) {
    std::vector<BYTE> acl_buffer(1024);
    const auto acl = reinterpret_cast<PACL>(acl_buffer.data());
    InitializeAcl(acl, static_cast<DWORD>(acl_buffer.size()), ACL_REVISION);
    for (const auto& e : entries) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        CreateWellKnownSid(e.whom, nullptr, sid, &size);
        if (e.allowed)
            AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid);
        else
            AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid);
    }
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE);
    DWORD size = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    std::vector<BYTE> relative(size);
    MakeSelfRelativeSD(&absolute, relative.data(), &size);
    return relative;
}

// Whoever may open the lock file can lock it (on Windows, opening it for
// reading is enough) and so hold every writer off. The lock file a writer
// makes lets in, with a list protected from the folder's, its creator and
// those whom notes.pnid lets write it, and keeps out those it keeps from
// writing; while there is no notes.pnid, those whom a new file in the
// folder would let write it.
TEST(WindowsLock, OnlyThoseWhoMayWriteTheNotesMayOpenTheLockFile) {
    const std::string me = Me();
    const std::string writers = WellKnown(WinBuiltinBackupOperatorsSid);
    const std::string guests = WellKnown(WinBuiltinGuestsSid);
    struct Case {
        const char* name;
        bool notes;
        std::vector<Entry> shown;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"notes.pnid's list",
         true,
         {{false, 0, FILE_WRITE_DATA, WinBuiltinGuestsSid},
          {true, 0, FILE_GENERIC_READ | FILE_EXECUTE, WinWorldSid},
          {true, 0, FILE_GENERIC_READ | FILE_GENERIC_WRITE, WinBuiltinBackupOperatorsSid},
          {true, INHERIT_ONLY_ACE, GENERIC_ALL, WinBuiltinUsersSid},
          {false, 0, WRITE_DAC, WinAuthenticatedUserSid}},
         {"allow " + me, "deny " + guests, "allow " + writers}},
        {"the folder's, for a new file",
         false,
         {{true, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_ALL, WinCreatorOwnerSid},
          {true, OBJECT_INHERIT_ACE, GENERIC_WRITE, WinBuiltinBackupOperatorsSid},
          {true, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_READ, WinWorldSid},
          {true, CONTAINER_INHERIT_ACE, GENERIC_ALL, WinBuiltinUsersSid}},
         {"allow " + me, "allow " + writers}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.notes) Spit(dir / "notes.pnid", "[a]\r\n");
        CallsRestored restored;
        g_shown_security = DescriptorOf(c.shown);
        g_lock_entries.clear();
        g_lock_protected = false;
        fsys::Calls().get_security = ShownSecurity;
        fsys::Calls().create_lock_file = RecordingLockCreate;
        fsys::FolderLock lock(dir.path().wstring(), fsys::FolderLock::Mode::kWrite,
                              (dir.path() / "notes.pnid").wstring());
        EXPECT_TRUE(lock.TryLock());
        EXPECT_TRUE(g_lock_protected);
        EXPECT_EQ(g_lock_entries, c.expected);
    }
}

// A DLL that someone put beside the program is found by name until the
// programs' first call says otherwise; from then on only the system
// folder's are. Last in this file: it changes the whole process.
TEST(WindowsLibraries, OnlyTheSystemFoldersAreLoadedByName) {
    const fs::path exe = fs::path(fsys::PathOf(ExecutablePath()));
    const fs::path planted = exe.parent_path() / "brimtick_planted.dll";
    fs::copy_file(exe, planted, fs::copy_options::overwrite_existing);
    const auto load = [] {
        HMODULE module = LoadLibraryW(L"brimtick_planted.dll");
        if (module != nullptr) FreeLibrary(module);
        return module != nullptr;
    };
    EXPECT_TRUE(load());
    fsys::LoadLibrariesFromSystemFolderOnly();
    EXPECT_FALSE(load());
    fs::remove(planted);
}

}  // namespace
}  // namespace brimtick
