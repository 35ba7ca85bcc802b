#pragma once

// The Win32 calls that open and read notes.pnid, create its new copy, look
// at, move and remove files while replacing it, gathered in a table so that a test
// can make each fail the way Microsoft documents it can fail (or a share
// can, whose connection drops), leaving the files as the documentation
// says, and check what the writer does about it (or show what Wine cannot,
// such as an encrypted file). Nothing but such a test changes the table.

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

namespace brimtick::fsys {

// Whether Wine runs the program: it keeps no access control lists of its
// own, but makes them up from the Unix permissions.
bool RunsUnderWine();

struct Win32Calls {
    DWORD(WINAPI* get_attributes)(LPCWSTR name) = GetFileAttributesW;
    HANDLE(WINAPI* create_file)
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE template_file) = CreateFileW;
    // Opens, or makes, a folder's lock file.
    HANDLE(WINAPI* create_lock_file)
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE template_file) = CreateFileW;
    BOOL(WINAPI* replace_file)
    (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
     LPVOID reserved) = ReplaceFileW;
    BOOL(WINAPI* move_file)(LPCWSTR from, LPCWSTR to, DWORD flags) = MoveFileExW;
    // Opens a name only to learn which file it is, or that none is there.
    HANDLE(WINAPI* open_to_look)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE model) = CreateFileW;
    BOOL(WINAPI* delete_file)(LPCWSTR path) = DeleteFileW;
    // Reads notes.pnid a piece at a time; another program's lock on a range
    // refuses a piece.
    BOOL(WINAPI* read_file)
    (HANDLE file, LPVOID into, DWORD size, LPDWORD got, LPOVERLAPPED at) = ::ReadFile;
    BOOL(WINAPI* get_security)
    (HANDLE file, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR security, DWORD size,
     LPDWORD needed) = GetKernelObjectSecurity;
    DWORD(WINAPI* set_security_info)
    (HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,
     PACL sacl) = SetSecurityInfo;
    // A test plays Windows under Wine by changing it.
    bool (*under_wine)() = RunsUnderWine;
};

// The table the writer uses; a test that changes it puts it back.
Win32Calls& Calls();

}  // namespace brimtick::fsys
