#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace brimtick {

// Makes the pages of memory about to be written in full, [data, data +
// bytes), in one call where the system can, rather than a fault each as
// they are first written: in a virtual machine a fault costs about twice
// what the call takes a page, and an import fills a few hundred. A hint: it
// does nothing where it cannot, or for a few pages.
void MakePages(void* data, std::size_t bytes);

// Memory for a large array: from 1 MB on, whole pages of 2 MB where the
// system has them, each made at one fault where 512 small pages would take
// a fault each (in a virtual machine, several microseconds each: a listing
// of a million notes zeroes 12 MB of its table of names). Smaller, or
// where there are none, the usual memory. Throws std::bad_alloc.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* data, std::size_t bytes) noexcept;

// An allocator of such memory, for the writer's largest arrays.
template <class T>
struct LargePages {
    using value_type = T;
    LargePages() = default;
    template <class U>
    LargePages(const LargePages<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLarge(count * sizeof(T)));
    }
    void deallocate(T* data, std::size_t count) noexcept { FreeLarge(data, count * sizeof(T)); }
    template <class U>
    bool operator==(const LargePages<U>&) const noexcept {
        return true;
    }
};

}  // namespace brimtick
