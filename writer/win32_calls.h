#pragma once

// The Win32 calls that look at, move and remove files while replacing one,
// gathered in a table so that a test can make each fail the way Microsoft
// documents it can fail (or a share can, whose connection drops), leaving
// the files as the documentation says, and check what the writer does about
// it. Nothing but such a test changes the table.

#include <windows.h>

namespace brimtick::fsys {

struct Win32Calls {
    BOOL(WINAPI* replace_file)
    (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
     LPVOID reserved) = ReplaceFileW;
    BOOL(WINAPI* move_file)(LPCWSTR from, LPCWSTR to, DWORD flags) = MoveFileExW;
    // Opens a name only to learn which file it is, or that none is there.
    HANDLE(WINAPI* open_to_look)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE model) = CreateFileW;
    BOOL(WINAPI* delete_file)(LPCWSTR path) = DeleteFileW;
    // Makes a new file beside the target: a folder that lets the user make
    // none refuses it.
    HANDLE(WINAPI* create_new_file)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE model) = CreateFileW;
};

// The table the writer uses; a test that changes it puts it back.
Win32Calls& Calls();

}  // namespace brimtick::fsys
