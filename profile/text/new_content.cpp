#include "new_content.h"

namespace brimtick {

void NewContent::WriteTo(const ChunkSink& sink) const {
    if (produce) {
        produce(sink);
    } else {
        sink(chunks);
    }
}

std::string NewContent::Join() const {
    std::string out;
    out.reserve(size());
    WriteTo([&out](std::span<const std::string_view> batch) {
        for (const auto chunk : batch) out += chunk;
    });
    return out;
}

std::size_t NewContent::size() const {
    std::size_t total = 0;
    WriteTo([&total](std::span<const std::string_view> batch) {
        for (const auto chunk : batch) total += chunk.size();
    });
    return total;
}

}  // namespace brimtick
