#pragma once

// The DPI the Windows window lays itself out at, and its font's height
// there. Each newer Windows answers more precisely: 10 1607 for each
// window, 8.1 for each monitor, older ones only for the whole screen. The
// choice is kept here, free of the platform, so that it can be tested where
// those older systems cannot be run.

#include <optional>

namespace brimtick {

// What the running system answered: nullopt (or 0) where it lacks the function.
struct DpiSources {
    std::optional<unsigned> window;   // GetDpiForWindow, Windows 10 1607 on
    std::optional<unsigned> monitor;  // GetDpiForMonitor (shcore), Windows 8.1 on
    unsigned system = 96;             // the screen's LOGPIXELSY, every Windows
};

// The window's DPI if known, else its monitor's, else the screen's (96 when
// even that is 0).
unsigned ChooseDpi(const DpiSources& sources);

// The message font's LOGFONT height at `dpi`: `for_dpi` where the system
// gives the font for a DPI (SystemParametersInfoForDpi, Windows 10 1607 on);
// otherwise `at_system`, the height it gives at its own DPI `system_dpi`,
// scaled to `dpi` and rounded to the nearest pixel, as MulDiv does.
int MessageFontHeight(std::optional<int> for_dpi, int at_system, unsigned system_dpi, unsigned dpi);

// The font height (a LOGFONT height: negative for a character height) to
// give a control whose text does not fit at `height`: the largest one,
// nearer zero pixel by pixel, at which `fits` holds, but never smaller than
// half of `height`, where the text would be unreadable anyway. `height`
// itself when the text fits there.
template <class Fits>
int FittingFontHeight(int height, Fits&& fits) {
    const int sign = height < 0 ? -1 : 1;
    const int size = height * sign;
    int at = size;
    while (at > size / 2 && at > 1 && !fits(at * sign)) --at;
    return at * sign;
}

}  // namespace brimtick
