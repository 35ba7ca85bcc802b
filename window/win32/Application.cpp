/*
 * Pumps the thread's messages until the loop ends, and reports a caught exception in a box whose
 * answer decides whether the process goes on.
 */
#include "Application.h"

#include "creation_writer.h"
#include "form_logic.h"
#include "utf.h"

namespace TApplication {

namespace {

std::wstring Wide(const std::string& utf8) {
    const auto wide = brimtick::Utf8ToUtf16(utf8);
    return wide ? std::wstring(wide->begin(), wide->end()) : std::wstring(L"?");
}

}  // namespace

void HandleException(const std::exception& failure, HWND owner) {
    // Set before the lookup, so that if that throws, the box still has a title and the first
    // failure is still reported.
    std::string title = "Brimtick";
    try {
        title = brimtick::FailureTitle(brimtick::ExecutablePath());
    } catch (const std::exception&) {
    }
    const int answer = MessageBoxW(owner, Wide(brimtick::FailureText(failure)).c_str(),
                                   Wide(title).c_str(), MB_OKCANCEL | MB_ICONERROR | MB_DEFBUTTON1);
    if (answer == IDCANCEL) ExitProcess(1);
}

int Run(HWND window) {
    MSG message;
    // The null filter takes messages of all the thread's windows; WM_QUIT gives 0 and ends the
    // loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, Shift+Tab and the arrow keys move between controls as in a dialog.
        if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace TApplication
