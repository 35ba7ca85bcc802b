#pragma once

// The Win32 calls that open notes.pnid, create its new copy and move files
// while replacing it, gathered in a table so that a test can make each fail
// the way Microsoft documents it can fail, leaving the files as the
// documentation says, and check what the writer does about it (or show
// what Wine cannot, such as an encrypted file). Nothing but such a test
// changes the table.

#include <windows.h>

namespace brimtick::fsys {

struct Win32Calls {
    HANDLE(WINAPI* create_file)
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE template_file) = CreateFileW;
    BOOL(WINAPI* replace_file)
    (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
     LPVOID reserved) = ReplaceFileW;
    BOOL(WINAPI* move_file)(LPCWSTR from, LPCWSTR to, DWORD flags) = MoveFileExW;
};

// The table the writer uses; a test that changes it puts it back.
Win32Calls& Calls();

}  // namespace brimtick::fsys
