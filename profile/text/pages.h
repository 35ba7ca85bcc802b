#pragma once

#include <cstddef>

namespace brimtick {

// Makes the pages of memory about to be written in full, [data, data +
// bytes), in one call where the system can, rather than a fault each as
// they are first written: in a virtual machine a fault costs about twice
// what the call takes a page, and an import fills a few hundred. A hint: it
// does nothing where it cannot, or for a few pages.
void MakePages(void* data, std::size_t bytes);

}  // namespace brimtick
