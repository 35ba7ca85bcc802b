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

template <class C>
bool MayReadDifferently(View<C> text) {
    if constexpr (std::is_same_v<C, char>) {
        return MayReadDifferently8(text);
    } else {
        return MayReadDifferently16(text.bytes());
    }
}

// Whether a name sought has a character outside ASCII: Windows folds such
// a character, and may match it to an ASCII one (the Kelvin sign to "k"),
// which Wine never does, in text that holds nothing outside ASCII.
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

}  // namespace

template <class C>
Locator<C>::Locator(SectionEdits<C>& sections, Reader reader, bool* may_differ, bool keep_values)
    : sections_(sections),
      by_name_(sections, reader),
      reader_(reader),
      may_differ_(may_differ),
      keep_values_(keep_values) {
    // Nearly every section sought is found in an import: grown by doubling,
    // the list would pass through twice its size.
    order_.reserve(sections.size());
    if (may_differ_ != nullptr && !*may_differ_) *may_differ_ = NamesOutsideAscii<C>(sections);
}

template <class C>
void Locator<C>::Feed(View<C> text, std::size_t start, std::size_t base) {
    struct Reading {
        Locator& locator;
        View<C> text;
        std::size_t base;
        // The text passed over is looked at for characters the two readers
        // take differently a stretch at a time, while it is still in the
        // cache: a pass of its own over a large file would cost as much as
        // this whole one.
        std::size_t looked_at;

        bool Wanted() const { return locator.current_ != nullptr; }
        // Every key line moves where a new key goes.
        static bool MayMatter(View<C>, std::size_t) { return true; }
        void Header(const Line<C>& line, std::size_t begin) {
            if (locator.may_differ_ != nullptr && (line.second_bracket || line.unclosed))
                *locator.may_differ_ = true;
            locator.current_ = nullptr;
            const auto sought = locator.by_name_.Find(line.name);
            // Only the first section of a name is ever read.
            if (!sought || locator.sections_[*sought].found) return;
            SectionEdit<C>& section = locator.sections_[*sought];
            locator.current_ = &section;
            section.found = true;
            locator.order_.push_back(*sought);
            section.header_at = base + begin;
            section.insert_at = base + line.content_end;
        }
        void Key(const Line<C>& line, std::size_t begin) {
            SectionEdit<C>& section = *locator.current_;
            section.insert_at = base + line.content_end;
            for (auto& edit : section.keys) {
                if (edit.found || !EqualFolded<C>(line.name, edit.key, locator.reader_)) continue;
                edit.found = true;
                edit.line_at = base + begin;
                edit.has_equals = line.has_equals;
                edit.value_begin = base + line.value_begin;
                edit.value_end = base + line.value_end;
                if (!locator.keep_values_) continue;
                edit.found_value = std::make_unique<HeldValue<C>>();
                edit.found_value->Set(
                    text.substr(line.value_begin, line.value_end - line.value_begin));
            }
        }
        void Passed(std::size_t pos) {
            constexpr std::size_t kStretch = 32 * 1024;
            if (pos < text.size() && pos - looked_at >= kStretch) LookUpTo(pos);
        }
        void LookUpTo(std::size_t end) {
            if (locator.may_differ_ == nullptr || *locator.may_differ_) return;
            *locator.may_differ_ = MayReadDifferently<C>(text.substr(looked_at, end - looked_at));
            looked_at = end;
        }
    };
    Reading reading{*this, text, base, start};
    WalkSections<C>(text, start, reader_, reading);
    reading.LookUpTo(text.size());
}

template <class C>
void Locate(View<C> text, std::size_t start, SectionEdits<C>& sections, Reader reader,
            bool* may_differ) {
    Locator<C>(sections, reader, may_differ).Feed(text, start, 0);
}

template class Locator<char>;
template class Locator<char16_t>;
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
