#pragma once

// The vocabulary between whoever makes a file's new bytes and whoever writes
// them: neither needs to know the other.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick {

// A file's new bytes as chunks to be written one after the other: runs of the
// old bytes (views into them) and the new pieces, so that changing one value
// of a large file copies nothing of the rest.
struct NewContent {
    std::vector<std::string> owned;        // the new pieces
    std::vector<std::string_view> chunks;  // into the old bytes and `owned`
    // When set, the content is this instead: it hands the chunks to its
    // argument a batch at a time, each batch valid during the call only, so
    // that an edit of thousands of values holds no piece for each.
    using ChunkSink = std::function<void(std::span<const std::string_view>)>;
    std::function<void(const ChunkSink&)> produce;

    NewContent() = default;
    NewContent(NewContent&&) = default;
    NewContent& operator=(NewContent&&) = default;
    NewContent(const NewContent&) = delete;  // a copy's views would point into the original
    NewContent& operator=(const NewContent&) = delete;

    std::string Join() const;
    std::size_t size() const;
    // Hands every chunk to `sink`, in order.
    void WriteTo(const ChunkSink& sink) const;
};

}  // namespace brimtick
