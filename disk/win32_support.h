/*
 * Wraps Win32 handles and error codes for code that reports failures as Error. Handle owns one
 * handle at a time, cannot be copied, and closes what it holds when reset or destroyed. Fail puts
 * the caller's words before the text Reason finds for a code, so the code must be fetched before
 * another call can overwrite it.
 */
#pragma once

// What the Windows units of disk/ share: a handle that closes itself, and
// the system's reason for a failure in words.

#include <windows.h>

#include <string>

#include "error.h"
#include "file_system.h"
#include "utf.h"

namespace brimtick::fsys {

inline std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    // FormatMessageW allocates the buffer itself and stores its address in `text`, hence the cast;
    // the text is copied before LocalFree releases it.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string reason = text ? std::u16string(reinterpret_cast<const char16_t*>(text))
                                 : u"error " + std::u16string(std::to_wstring(error).begin(),
                                                              std::to_wstring(error).end());
    LocalFree(text);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!reason.empty() &&
           (reason.back() == u'\n' || reason.back() == u'\r' || reason.back() == u'.'))
        reason.pop_back();
    return Utf16ToUtf8(reason);
}

[[noreturn]] inline void Fail(const std::string& what, DWORD error) {
    throw Error(what + ": " + Reason(error));
}

class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Reset(INVALID_HANDLE_VALUE); }
    HANDLE get() const { return h_; }
    // Both values count as no handle, since CreateFileW fails with INVALID_HANDLE_VALUE and other
    // Win32 calls with null.
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE h) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    bool Close() {
        const BOOL ok = CloseHandle(h_);
        // Forgotten even when closing failed, so that the destructor does not close it a second
        // time.
        h_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

  private:
    HANDLE h_;
};

inline bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Text of the system's as UTF-8.
std::string Utf8Of(const std::wstring& text);

}  // namespace brimtick::fsys
