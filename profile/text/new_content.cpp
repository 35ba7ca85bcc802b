/*
 * Turns a description of new content, either a list of old ranges and new pieces or a callback,
 * into ordered calls on a sink. Join runs that same path over a string in memory.
 */
#include "new_content.h"

#include <algorithm>
#include <cstring>

namespace brimtick {

std::size_t MemorySource::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    // Guards the subtraction below from wrapping; 0 is also how ReadWhole learns of the end.
    if (offset >= bytes_.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(size, bytes_.size() - at);
    std::memcpy(into, bytes_.data() + at, count);
    return count;
}

std::string ReadWhole(ByteSource& source) {
    std::string out;
    constexpr std::size_t kStep = 1 << 20;
    for (;;) {
        const std::size_t had = out.size();
        out.resize(had + kStep);
        const std::size_t got = source.ReadAt(had, out.data() + had, kStep);
        // A short read only trims the string, and the next read starts where it stopped; only 0
        // bytes ends the loop.
        out.resize(had + got);
        if (got == 0) return out;
    }
}

void NewContent::WriteTo(ByteSource& old, ContentSink& sink) const {
    // A set `produce` takes over entirely: `items` and `pieces` are then ignored.
    if (produce) {
        produce(old, sink);
        return;
    }
    for (const Item& item : items) {
        if (item.piece == kOld) {
            sink.Old(item.begin, item.end);
        } else {
            sink.New(pieces[item.piece]);
        }
    }
}

std::string NewContent::Join(std::string_view old) const {
    struct Joiner : ContentSink {
        std::string_view old;
        std::string out;
        void Old(std::uint64_t begin, std::uint64_t end) override {
            // Ranges are half-open: 2 to 5 appends bytes 2, 3 and 4.
            out +=
                old.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
        }
        void New(std::string_view bytes) override { out += bytes; }
    } joiner;
    joiner.old = old;
    MemorySource source(old);
    WriteTo(source, joiner);
    return std::move(joiner.out);
}

}  // namespace brimtick
