#include "pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

// Under the address sanitizer large arrays stay where it watches them, on
// the heap, so that a step past their end is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define BRIMTICK_LARGE_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define BRIMTICK_LARGE_ON_HEAP 1
#endif
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(BRIMTICK_LARGE_ON_HEAP)
#define BRIMTICK_HUGE_PAGES 1
#endif

namespace brimtick {

namespace {

#ifdef __linux__
[[maybe_unused]] std::uintptr_t RoundUp(std::uintptr_t value, std::uintptr_t step) {
    return (value + step - 1) / step * step;
}
#endif

#ifdef BRIMTICK_HUGE_PAGES
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Half a huge page or more is rounded up to one: less would waste more
// than it saves.
constexpr std::size_t kLarge = kHugePage / 2;
#endif

}  // namespace

void MakePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Fewer pages than this are not worth the call.
    constexpr std::size_t kFewest = 16;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Whole pages only: the partial ones at either end are shared with
    // other memory, which faults as it comes.
    const std::uintptr_t first = RoundUp(at, page);
    const std::uintptr_t last = (at + bytes) / page * page;
    if (last <= first || last - first < kFewest * page) return;
    // Older kernels refuse the advice; the pages then fault as usual.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

void* AllocateLarge(std::size_t bytes) {
#ifdef BRIMTICK_HUGE_PAGES
    if (bytes >= kLarge) {
        if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) throw std::bad_alloc();
        const std::size_t size = RoundUp(bytes, kHugePage);
        // A huge page lies whole inside its mapping, at a multiple of its
        // size: mapped with a huge page to spare, and trimmed to one.
        void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto at = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t start = RoundUp(at, kHugePage);
        if (start > at) ::munmap(mapped, start - at);
        const std::uintptr_t end = at + size + kHugePage;
        if (end > start + size) ::munmap(reinterpret_cast<void*>(start + size), end - start - size);
        // Where the system has no huge pages for it, the small ones come.
        ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(start);
    }
#endif
    return ::operator new(bytes);
}

void FreeLarge(void* data, std::size_t bytes) noexcept {
#ifdef BRIMTICK_HUGE_PAGES
    if (bytes >= kLarge) {
        ::munmap(data, RoundUp(bytes, kHugePage));
        return;
    }
#else
    static_cast<void>(bytes);
#endif
    ::operator delete(data);
}

}  // namespace brimtick
