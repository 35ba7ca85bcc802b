// Starts a program and reports the microseconds until a window with the
// given title is mapped, watching from one X connection (an xdotool process
// a look costs tens of milliseconds here). The program is then ended.
// Usage: window_mapped TITLE COMMAND [ARGS...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Looks at `window` itself, then searches its children down to `depth` levels, stopping at the
// first match. IsViewable means that the ancestors are mapped too, so a titled window inside an
// unmapped one does not count.
bool Shows(Display* display, Window window, const char* title, int depth) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            const bool same = std::strcmp(name, title) == 0;
            XFree(name);
            if (same) return true;
        }
    }
    if (depth == 0) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = Shows(display, children[i], title, depth - 1);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_mapped TITLE COMMAND [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_mapped: no display\n");
        return 2;
    }
    // Taken after the X connection is open and before the fork, so the figure includes the start
    // of the process but not XOpenDisplay.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // execvp returns only when it fails. _exit then ends the child without running the exit
        // handlers copied from the parent, and the loop below sees it end.
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    for (;;) {
        // Depth 2 reaches the root's children and grandchildren, so a window that a window manager
        // has put inside a frame is found as well.
        if (Shows(display, DefaultRootWindow(display), argv[1], 2)) break;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "window_mapped: %s ended before its window showed\n", argv[2]);
            return 1;
        }
        // The pause adds up to about half a millisecond to the figure.
        usleep(500);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%lld\n", static_cast<long long>(elapsed.count()));
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return 0;
}
