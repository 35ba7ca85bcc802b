#pragma once

// Inside the writer only: the two encodings a profile file comes in, and the
// one place that tells them apart. Every reading and editing routine is a
// template over the code unit (char for 8-bit text, char16_t for UTF-16LE)
// and is handed the file's text by WithText.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brimtick {

// UTF-16LE text read where it is, in the file's bytes, as a string view of
// char16_t would read it: decoding a large file first would cost a pass and
// a copy as large as the file on every lookup.
class Le16 {
  public:
    static constexpr std::size_t npos = std::string_view::npos;

    Le16() = default;
    Le16(const char* bytes, std::size_t chars) : bytes_(bytes), size_(chars) {}
    // A name of the edits, compared with names in the file.
    Le16(const std::u16string& text)  // NOLINT(google-explicit-constructor)
        : bytes_(reinterpret_cast<const char*>(text.data())), size_(text.size()) {
        static_assert(std::endian::native == std::endian::little,
                      "a char16_t string is read as UTF-16LE bytes");
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char16_t operator[](std::size_t i) const {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes_[2 * i]) |
                                     static_cast<unsigned char>(bytes_[2 * i + 1]) << 8);
    }
    char16_t front() const { return (*this)[0]; }
    char16_t back() const { return (*this)[size_ - 1]; }
    Le16 substr(std::size_t pos, std::size_t count = npos) const {
        return {bytes_ + 2 * pos, std::min(count, size_ - pos)};
    }
    void remove_prefix(std::size_t count) {
        bytes_ += 2 * count;
        size_ -= count;
    }
    void remove_suffix(std::size_t count) { size_ -= count; }

    // memchr for the low byte; a hit counts only at a character's start.
    std::size_t find(char16_t c, std::size_t pos = 0) const {
        const auto low = static_cast<unsigned char>(c & 0xFF);
        const auto high = static_cast<char>(c >> 8);
        for (std::size_t at = 2 * pos; at < 2 * size_;) {
            const void* hit = std::memchr(bytes_ + at, low, 2 * size_ - at);
            if (hit == nullptr) return npos;
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_);
            if (at % 2 == 0 && bytes_[at + 1] == high) return at / 2;
            ++at;
        }
        return npos;
    }
    std::size_t rfind(char16_t c) const {
        for (std::size_t i = size_; i > 0; --i) {
            if ((*this)[i - 1] == c) return i - 1;
        }
        return npos;
    }

    std::string_view bytes() const { return {bytes_, 2 * size_}; }
    std::u16string str() const {
        std::u16string out(size_, u'\0');
        for (std::size_t i = 0; i < size_; ++i) out[i] = (*this)[i];
        return out;
    }
    bool operator==(const Le16& other) const {
        // An empty view may hold no pointer, which memcmp must not be given.
        return size_ == other.size_ &&
               (size_ == 0 || std::memcmp(bytes_, other.bytes_, 2 * size_) == 0);
    }

  private:
    const char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

template <class C>
struct ViewOf {
    using type = std::basic_string_view<C>;
};
template <>
struct ViewOf<char16_t> {
    using type = Le16;
};

// A text of the edits in the file's encoding, and a view into the file's text.
template <class C>
using Str = std::basic_string<C>;
template <class C>
using View = typename ViewOf<C>::type;

// The code unit of a view, for the generic lambdas given to WithText.
template <class V>
using UnitOf = std::conditional_t<std::is_same_v<std::decay_t<V>, Le16>, char16_t, char>;

inline bool StartsWithUtf16Mark(std::string_view file) {
    return file.size() >= 2 && file[0] == '\xFF' && file[1] == '\xFE';
}

// Calls use(text, start) with the file's text, `start` being its first unit
// after a UTF-16 mark: a file starting with the UTF-16LE mark is read as
// UTF-16LE units in place (an odd final byte is no character), any other as
// 8-bit text.
template <class Use>
decltype(auto) WithText(std::string_view file, Use&& use) {
    if (StartsWithUtf16Mark(file)) return use(Le16(file.data(), file.size() / 2), std::size_t{1});
    return use(file, std::size_t{0});
}

// Scanning a large file a word at a time: every line of it passes through
// LineEnd, and a list looks at every byte of an 8-bit file for one outside
// ASCII. The words hold 8 units of 8-bit text or 4 of UTF-16LE text (read
// in the machine's little-endian order, as Le16 already assumes).
namespace word {

inline std::uint64_t Load(const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// One bit in the high bit of each unit of `w` that equals the unit of `pattern`.
inline std::uint64_t Equal(std::uint64_t w, std::uint64_t pattern, std::uint64_t low_bits) {
    const std::uint64_t x = w ^ pattern;
    return ~(((x & low_bits) + low_bits) | x) & ~low_bits;
}

template <class C>
constexpr std::uint64_t kLowBits = sizeof(C) == 1 ? 0x7F7F7F7F7F7F7F7Full : 0x7FFF7FFF7FFF7FFFull;
template <class C>
constexpr std::uint64_t Spread(char c) {
    return static_cast<unsigned char>(c) *
           (sizeof(C) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull);
}

}  // namespace word

inline const char* BytesAt(std::string_view text, std::size_t pos) { return text.data() + pos; }
inline const char* BytesAt(const Le16& text, std::size_t pos) {
    return text.bytes().data() + 2 * pos;
}

// Where the line from `pos` ends: at its first CR or LF, or at the end.
// A word is looked at unit by unit only when it has a unit below 14 (CR is
// 13, LF 10), which one subtraction tells: in text, mostly at a line's end.
template <class V>
std::size_t LineEnd(const V& text, std::size_t pos) {
    using C = UnitOf<V>;
    constexpr std::size_t kPerWord = 8 / sizeof(C);
    const auto is_break = [&text](std::size_t at) {
        return text[at] == C('\n') || text[at] == C('\r');
    };
    for (; pos + kPerWord <= text.size(); pos += kPerWord) {
        const std::uint64_t w = word::Load(BytesAt(text, pos));
        if (((w - word::Spread<C>('\x0E')) & ~w & ~word::kLowBits<C>) == 0) continue;
        for (std::size_t i = 0; i < kPerWord; ++i) {
            if (is_break(pos + i)) return pos + i;
        }
    }
    while (pos < text.size() && !is_break(pos)) ++pos;
    return pos;
}

// The file's bytes that hold units [begin, end) of its text.
inline std::string_view BytesOf(std::string_view text, std::size_t begin, std::size_t end) {
    return text.substr(begin, end - begin);
}
inline std::string_view BytesOf(const Le16& text, std::size_t begin, std::size_t end) {
    return text.bytes().substr(2 * begin, 2 * (end - begin));
}

// A text of the file, copied out of it.
inline std::string OwnedText(std::string_view text) { return std::string(text); }
inline std::u16string OwnedText(const Le16& text) { return text.str(); }

// A text of the file as UTF-8, and the bytes that store a new text in the file.
inline std::string Utf8Of(std::string_view text) { return std::string(text); }
std::string Utf8Of(const Le16& text);
inline std::string Encoded(std::string text) { return text; }
std::string Encoded(std::u16string_view text);

// A name or value given in UTF-8, in the file's encoding. Throws Error for a
// text that is not UTF-8, and for one with characters outside ASCII for 8-bit text.
template <class C>
Str<C> TextIn(const std::string& utf8);
template <>
std::string TextIn<char>(const std::string& utf8);
template <>
std::u16string TextIn<char16_t>(const std::string& utf8);

class CodePage;

// 8-bit text as the reader converts it with `page`: UTF-16LE bytes, for a
// Le16 view, one unit for each character.
std::string Widened(std::string_view file, const CodePage& page);
// Where in the file the units at `units` (in order) of its Widened text start.
std::vector<std::size_t> BytesAtUnits(std::string_view file, const CodePage& page,
                                      const std::vector<std::size_t>& units);

inline bool IsAscii(std::string_view text) {
    // The words ORed together a block at a time: a test per byte would cost
    // a listing as much as its walk.
    std::size_t pos = 0;
    constexpr std::size_t kBlock = 64;
    for (; pos + kBlock <= text.size(); pos += kBlock) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < kBlock; k += 8) any |= word::Load(text.data() + pos + k);
        if ((any & 0x8080808080808080ull) != 0) return false;
    }
    return std::none_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace brimtick
