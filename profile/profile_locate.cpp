#include "profile_locate.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "profile_pieces.h"

namespace brimtick {

// Whether the text has a character Wine may read otherwise than Windows: a
// form feed, Ctrl+Z or NUL, or in UTF-16 text any character outside ASCII,
// which the two fold differently. One pass over a large file, written so
// that the compiler tests many characters at a time (a test of the three
// bytes by comparisons becomes a bit test it cannot).
bool MayReadDifferently8(std::string_view bytes) {
    const auto min = [](unsigned char a, unsigned char b) { return a < b ? a : b; };
    // Long enough that folding a block's minimum to one byte, a few steps
    // of its own, is a small part of the block's work.
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    for (; i + kBlock <= bytes.size(); i += kBlock) {
        unsigned char least = 255;
        for (std::size_t k = 0; k < kBlock; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            least = min(least, min(b, min(static_cast<unsigned char>(b ^ '\f'),
                                          static_cast<unsigned char>(b ^ '\x1A'))));
        }
        if (least == 0) return true;
    }
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\f' || c == '\x1A' || c == '\0') return true;
    }
    return false;
}

namespace {

// The same in UTF-16LE, written as the 8-bit pass is: a unit with a bit
// above ASCII shows in `high`, and one of the three characters makes
// `least` zero. A unit with its top bit set is negative to the signed
// minimum (which SSE2 has for 16 bits, the unsigned one not), but shows in
// `high` then.
bool MayReadDifferently16(std::string_view bytes) {
    const auto unit = [&bytes](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const auto min = [](std::int16_t a, std::int16_t b) { return a < b ? a : b; };
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; i + 2 * kBlock <= bytes.size(); i += 2 * kBlock) {
        std::uint16_t units[kBlock];
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(units, bytes.data() + i, sizeof units);
        } else {
            for (std::size_t k = 0; k < kBlock; ++k) units[k] = unit(i + 2 * k);
        }
        std::uint16_t high = 0;
        std::int16_t least = INT16_MAX;
        for (const std::uint16_t u : units) {
            high = static_cast<std::uint16_t>(high | (u & 0xFF80));
            const auto s = static_cast<std::int16_t>(u);
            least = min(least, min(s, min(static_cast<std::int16_t>(s ^ u'\f'),
                                          static_cast<std::int16_t>(s ^ u'\x1A'))));
        }
        if (high != 0 || least == 0) return true;
    }
    for (; i + 2 <= bytes.size(); i += 2) {
        const std::uint16_t c = unit(i);
        if (c == u'\f' || c == u'\x1A' || c == 0 || c >= 0x80) return true;
    }
    return false;
}

}  // namespace

template <class C>
bool MayReadDifferently(View<C> text) {
    if constexpr (std::is_same_v<C, char>) {
        return MayReadDifferently8(text);
    } else {
        return MayReadDifferently16(text.bytes());
    }
}

template <class C>
bool NamesOutsideAscii(const SectionEdits<C>& sections) {
    const auto outside = [](const Str<C>& name) {
        return std::any_of(name.begin(), name.end(),
                           [](C c) { return static_cast<std::make_unsigned_t<C>>(c) >= 0x80; });
    };
    return std::any_of(sections.begin(), sections.end(), [&](const SectionEdit<C>& s) {
        return outside(s.name) ||
               std::any_of(s.keys.begin(), s.keys.end(),
                           [&](const KeyEdit<C>& k) { return outside(k.key.str()); });
    });
}

template <class C>
void Locate(View<C> text, std::size_t start, SectionEdits<C>& sections, Reader reader,
            bool* may_differ) {
    HeldSections<C> held(sections, reader);
    Locator<C, HeldSections<C>>(held, reader, may_differ).Feed(text, start, 0);
}

template bool MayReadDifferently<char>(View<char>);
template bool MayReadDifferently<char16_t>(View<char16_t>);
template bool NamesOutsideAscii<char>(const SectionEdits<char>&);
template bool NamesOutsideAscii<char16_t>(const SectionEdits<char16_t>&);
template void Locate<char>(View<char>, std::size_t, SectionEdits<char>&, Reader, bool*);
template void Locate<char16_t>(View<char16_t>, std::size_t, SectionEdits<char16_t>&, Reader, bool*);

}  // namespace brimtick

namespace brimtick {

std::size_t& PieceBytes() {
    static std::size_t bytes = std::size_t{1} << 18;
    return bytes;
}

std::string FileHead(ByteSource& source, std::size_t count) {
    std::string head(count, '\0');
    head.resize(source.ReadAt(0, head.data(), count));
    return head;
}

}  // namespace brimtick
