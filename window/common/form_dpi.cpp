/*
 * Picks the DPI a window is laid out at and scales a font height to it in whole numbers, with 96
 * standing in for a system DPI of 0.
 */
#include "form_dpi.h"

#include <cstdlib>

namespace brimtick {

unsigned ChooseDpi(const DpiSources& sources) {
    if (sources.window.value_or(0) != 0) return *sources.window;
    if (sources.monitor.value_or(0) != 0) return *sources.monitor;
    return sources.system != 0 ? sources.system : 96;
}

int MessageFontHeight(std::optional<int> for_dpi, int at_system, unsigned system_dpi,
                      unsigned dpi) {
    if (for_dpi) return *for_dpi;
    if (system_dpi == 0) system_dpi = 96;
    // Halves away from zero: a height is negative for a character height.
    const long long scaled = static_cast<long long>(std::llabs(at_system)) * dpi;
    // 11 at 96 DPI is 16.5 at 144: (2 * 1584 + 96) / 192 = 17, and -11 gives -17.
    const long long rounded = (2 * scaled + system_dpi) / (2LL * system_dpi);
    return static_cast<int>(at_system < 0 ? -rounded : rounded);
}

}  // namespace brimtick
