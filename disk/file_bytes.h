#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace brimtick {

// A file's bytes, read whole. Not a std::string: sizing one clears the
// memory that the read is about to fill, a pass of its own over a large
// notes file.
class FileBytes {
  public:
    FileBytes() = default;
    // Room for `capacity` bytes, none of them used yet.
    explicit FileBytes(std::size_t capacity)
        : data_(new char[capacity == 0 ? 1 : capacity]), capacity_(capacity == 0 ? 1 : capacity) {}

    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // The first `used` bytes of the room are the content.
    void Use(std::size_t used) { size_ = used; }
    // More room; the content stays.
    void Grow(std::size_t capacity) {
        FileBytes larger(capacity);
        if (size_ != 0) std::memcpy(larger.data(), data(), size_);
        larger.size_ = size_;
        *this = std::move(larger);
    }

    std::string_view view() const { return {data_.get(), size_}; }
    operator std::string_view() const { return view(); }
    friend bool operator==(const FileBytes& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const FileBytes& bytes) {
        return out << bytes.view();
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace brimtick
