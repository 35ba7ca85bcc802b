#include "pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brimtick {

void MakePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Fewer pages than this are not worth the call.
    constexpr std::size_t kFewest = 16;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Whole pages only: the partial ones at either end are shared with
    // other memory, which faults as it comes.
    const std::uintptr_t first = (at + page - 1) / page * page;
    const std::uintptr_t last = (at + bytes) / page * page;
    if (last <= first || last - first < kFewest * page) return;
    // Older kernels refuse the advice; the pages then fault as usual.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

}  // namespace brimtick
