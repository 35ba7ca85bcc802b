#pragma once

// What a write reads and what it writes, in words that neither the text of a
// profile nor the disk owns: the old file is read a piece at a time at
// offsets, and the new one is made of runs of the old bytes and new pieces,
// so that no step holds a whole large file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick {

// The old bytes, read at an offset: the file itself, while it stays open, or
// bytes in memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes from `offset` on into `into`: fewer only at the end,
    // none past it.
    virtual std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) = 0;
};

class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override;
    std::string_view bytes() const { return bytes_; }

  private:
    std::string_view bytes_;
};

// The whole of a source, for the rare edits that need it at once.
std::string ReadWhole(ByteSource& source);

// Hears a file's new bytes in order: runs of the old bytes [begin, end), to
// be copied from the old file (by the kernel where it can), and new bytes,
// valid during the call only.
class ContentSink {
  public:
    virtual ~ContentSink() = default;
    virtual void Old(std::uint64_t begin, std::uint64_t end) = 0;
    virtual void New(std::string_view bytes) = 0;
    // Old bytes from `begin` on, kept as they were, which the maker has in
    // hand: a sink may copy them from the old file instead, or write them
    // from where they are, for they stay valid until PieceDone.
    virtual void Kept(std::uint64_t begin, std::string_view bytes) {
        static_cast<void>(begin);
        New(bytes);
    }
    // The bytes handed to Kept so far are about to change.
    virtual void PieceDone() {}
};

// A file's new bytes: runs of the old bytes and new pieces, in order, so
// that changing one value of a large file holds nothing of the rest.
struct NewContent {
    static constexpr std::size_t kOld = static_cast<std::size_t>(-1);
    // The end of a run that goes to the old file's end, wherever that is:
    // what follows the last change need not even be looked at.
    static constexpr std::uint64_t kToTheEnd = static_cast<std::uint64_t>(-1);
    struct Item {
        std::uint64_t begin = 0, end = 0;  // old bytes, when piece is kOld
        std::size_t piece = kOld;          // else an index into `pieces`
    };
    std::vector<std::string> pieces;
    std::vector<Item> items;
    // When set, the content is this instead: it reads the old bytes from
    // the source it is given and hands the new ones to the sink as it goes,
    // so that a write reads the old file once and holds no more of it than
    // a piece. It may throw after a part is written: what the sink has is
    // then dropped.
    std::function<void(ByteSource& old, ContentSink&)> produce;

    NewContent() = default;
    NewContent(NewContent&&) = default;
    NewContent& operator=(NewContent&&) = default;
    NewContent(const NewContent&) = delete;
    NewContent& operator=(const NewContent&) = delete;

    void AddOld(std::uint64_t begin, std::uint64_t end) {
        if (end > begin) items.push_back({begin, end, kOld});
    }
    void AddNew(std::string piece) {
        pieces.push_back(std::move(piece));
        items.push_back({0, 0, pieces.size() - 1});
    }

    // Hands every item to `sink`, in order; the old bytes are `old`.
    void WriteTo(ByteSource& old, ContentSink& sink) const;
    // The new bytes, the old ones being `old`.
    std::string Join(std::string_view old) const;
};

}  // namespace brimtick
