#pragma once

// Inside the writer only: a file's text read a piece at a time through one
// buffer that is reused, each piece whole lines, so that a walk over a large
// file holds no more of it than the buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "new_content.h"
#include "profile_encoding.h"

namespace brimtick {

// How many bytes a piece reads at most (it grows for a longer line). Tests
// set it small, to put the pieces' ends at every awkward place.
std::size_t& PieceBytes();

// The first bytes of a file, which tell its encoding.
std::string FileHead(ByteSource& source, std::size_t count = 3);

template <class C>
class TextPieces {
  public:
    explicit TextPieces(ByteSource& source)
        : source_(source),
          capacity_(PieceBytes() < 4 ? 4 : PieceBytes()),
          buffer_(new char[capacity_]) {}

    // The next piece: whole lines (the last one of the text may lack a
    // break), never a CR without what follows it. False once the text ended.
    bool Next() {
        if (finished_) return false;
        std::memmove(buffer_.get(), buffer_.get() + consumed_, length_ - consumed_);
        offset_ += consumed_;
        length_ -= consumed_;
        consumed_ = 0;
        for (;;) {
            if (!end_ && length_ < capacity_) {
                const std::size_t want = capacity_ - length_;
                const std::size_t got =
                    source_.ReadAt(offset_ + length_, buffer_.get() + length_, want);
                length_ += got;
                end_ = got < want;
            }
            const std::size_t units = length_ / sizeof(C);
            if (end_) {
                finished_ = true;
                units_ = units;
                consumed_ = units * sizeof(C);
                return units > 0 || offset_ == 0;
            }
            const View<C> text = UnitsOf(units);
            // A CR last may be the first half of a CRLF.
            std::size_t cut = units - (text[units - 1] == C('\r') ? 1 : 0);
            while (cut > 0 && !IsBreakUnit(text[cut - 1])) --cut;
            if (cut > 0) {
                units_ = cut;
                consumed_ = cut * sizeof(C);
                return true;
            }
            // A line longer than the buffer: room for all of it.
            if (length_ == capacity_) {
                std::unique_ptr<char[]> larger(new char[2 * capacity_]);
                std::memcpy(larger.get(), buffer_.get(), length_);
                buffer_ = std::move(larger);
                capacity_ *= 2;
            }
        }
    }

    View<C> text() const { return UnitsOf(units_); }
    // Where the piece starts in the file's text, in units.
    std::size_t base() const { return static_cast<std::size_t>(offset_ / sizeof(C)); }
    bool last() const { return finished_; }
    // Once the last piece is read: the file's size in bytes.
    std::uint64_t bytes() const { return offset_ + length_; }

  private:
    static bool IsBreakUnit(C c) { return c == C('\r') || c == C('\n'); }
    View<C> UnitsOf(std::size_t units) const {
        if constexpr (sizeof(C) == 1) {
            return {buffer_.get(), units};
        } else {
            return Le16(buffer_.get(), units);
        }
    }

    ByteSource& source_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t offset_ = 0;  // of the buffer's first byte in the file
    std::size_t length_ = 0;    // bytes in the buffer
    std::size_t consumed_ = 0;  // the current piece's, dropped by the next call
    std::size_t units_ = 0;     // in the current piece
    bool end_ = false, finished_ = false;
};

}  // namespace brimtick
