#pragma once

// The application: the event loop and the central handler of failures that
// escape an event handler.

#include <windows.h>

#include <exception>

namespace TApplication {

// Shows the failure in a message box with OK and Cancel, titled with the
// program's name: OK leaves everything as it was, Cancel ends the program
// at once with exit code 1.
void HandleException(const std::exception& failure);

// Runs `handler`; whatever it throws goes to HandleException (nothing may
// cross the system's call of a window procedure).
template <class F>
void Guard(F&& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        HandleException(failure);
    }
}

// The event loop of `window` (keyboard navigation as in a dialog) until the
// window is gone; returns the exit code.
int Run(HWND window);

}  // namespace TApplication
