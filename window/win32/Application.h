#pragma once

// The application: the event loop and the central handler of failures that
// escape an event handler.

#include <windows.h>

#include <exception>

namespace TApplication {

// Shows the failure in a message box with OK and Cancel, titled with the
// program's name and owned by `owner` (none: nullptr), which it disables
// while it is open: OK leaves everything as it was, Cancel ends the program
// at once with exit code 1.
void HandleException(const std::exception& failure, HWND owner = nullptr);

// Runs `handler`, an event handler of the window `owner`; whatever it throws
// goes to HandleException (nothing may cross the system's call of a window
// procedure).
template <class F>
void Guard(HWND owner, F&& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        HandleException(failure, owner);
    }
}

// The event loop of `window` (keyboard navigation as in a dialog) until the
// window is gone; returns the exit code.
int Run(HWND window);

}  // namespace TApplication
