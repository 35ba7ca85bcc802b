#include "profile_locate.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace brimtick {

// Whether the text has a character Wine may read otherwise than Windows: a
// form feed, Ctrl+Z or NUL, or in UTF-16 text any character outside ASCII,
// which the two fold differently. One pass over a large file, written so
// that the compiler tests many characters at a time (a test of the three
// bytes by comparisons becomes a bit test it cannot).
bool MayReadDifferently8(std::string_view bytes) {
    const auto min = [](unsigned char a, unsigned char b) { return a < b ? a : b; };
    constexpr std::size_t kBlock = 64;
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

// The sections sought, by name: every header of the file is looked up here,
// so a slot is the section's index, found from the high bits of the hash
// (no division), and a name is compared only when its whole hash matches.
// Before that, a header is hashed only when its length and last character
// match those of a name sought, as they must for the names to match: when
// few names are sought, most headers fail that test, which is much
// cheaper than the hash.
template <class C>
class SoughtNames {
  public:
    SoughtNames(const std::vector<SectionEdit<C>>& sections, Reader reader)
        : sections_(sections), reader_(reader) {
        while ((std::size_t{1} << bits_) < 2 * sections.size()) ++bits_;
        slots_.assign(std::size_t{1} << bits_, {0, kEmpty});
        for (std::size_t i = 0; i < sections.size(); ++i) {
            sketches_ |= Sketch(View<C>(sections[i].name));
            const std::uint64_t hash = FoldedHash64<C>(View<C>(sections[i].name), reader);
            std::size_t at = Slot(hash);
            while (slots_[at].second != kEmpty) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = {hash, i};
        }
    }

    // The index of the section of this name; nullopt when none is sought.
    std::optional<std::size_t> Find(View<C> name) const {
        if ((sketches_ & Sketch(name)) == 0) return std::nullopt;
        const std::uint64_t hash = FoldedHash64<C>(name, reader_);
        for (std::size_t at = Slot(hash); slots_[at].second != kEmpty;
             at = (at + 1) & (slots_.size() - 1)) {
            const auto& [h, i] = slots_[at];
            if (h == hash && EqualFolded<C>(View<C>(sections_[i].name), name, reader_)) return i;
        }
        return std::nullopt;
    }

  private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    // One bit of 64 for a name's length and last character, folded.
    std::uint64_t Sketch(View<C> name) const {
        using Unit = std::make_unsigned_t<C>;
        const std::size_t last = name.empty() ? 0 : static_cast<Unit>(Fold(name.back(), reader_));
        return std::uint64_t{1} << ((name.size() * 7 + last) & 63);
    }
    std::size_t Slot(std::uint64_t hash) const {
        return static_cast<std::size_t>(hash >> (64 - bits_)) & (slots_.size() - 1);
    }

    const std::vector<SectionEdit<C>>& sections_;
    Reader reader_;
    int bits_ = 1;
    std::vector<std::pair<std::uint64_t, std::size_t>> slots_;
    std::uint64_t sketches_ = 0;
};

}  // namespace

template <class C>
void Locate(View<C> text, std::size_t start, std::vector<SectionEdit<C>>& sections, Reader reader,
            bool* may_differ) {
    const SoughtNames<C> by_name(sections, reader);

    SectionEdit<C>* current = nullptr;
    const auto visit = [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end, reader);
        if (line.kind == LineKind::kSection) {
            if (may_differ != nullptr && (line.second_bracket || line.unclosed)) *may_differ = true;
            current = nullptr;
            const auto sought = by_name.Find(line.name);
            // Only the first section of a name is ever read.
            if (sought && !sections[*sought].found) {
                current = &sections[*sought];
                current->found = true;
                current->header_at = begin;
                current->found_name = line.name;
                current->insert_at = line.content_end;
            }
        } else if (line.kind == LineKind::kKey && current != nullptr) {
            current->insert_at = line.content_end;
            for (auto& edit : current->keys) {
                if (edit.found || !EqualFolded<C>(line.name, edit.key, reader)) continue;
                edit.found = true;
                edit.line_at = begin;
                edit.has_equals = line.has_equals;
                edit.value_begin = line.value_begin;
                edit.value_end = line.value_end;
            }
        }
    };
    // The text passed over is looked at for such characters a stretch at a
    // time, while it is still in the cache: a pass of its own over a large
    // file would cost as much as this whole one.
    constexpr std::size_t kStretch = 32 * 1024;
    std::size_t looked_at = start;
    const auto look_up_to = [&](std::size_t end) {
        if (may_differ == nullptr || *may_differ) return;
        *may_differ = MayReadDifferently<C>(text.substr(looked_at, end - looked_at));
        looked_at = end;
    };
    std::size_t pos = start;
    while (pos < text.size()) {
        // Outside the sections sought only headers matter: jump from one '['
        // that starts a line to the next, which keeps a large file cheap.
        if (current == nullptr) {
            pos = NextHeaderLine<C>(text, start, pos, reader);
            if (pos == View<C>::npos) break;
        }
        pos = NextLine<C>(text, pos, visit);
        if (pos < text.size() && pos - looked_at >= kStretch) look_up_to(pos);
    }
    look_up_to(text.size());
}

template void Locate<char>(View<char>, std::size_t, std::vector<SectionEdit<char>>&, Reader, bool*);
template void Locate<char16_t>(View<char16_t>, std::size_t, std::vector<SectionEdit<char16_t>>&,
                               Reader, bool*);

}  // namespace brimtick
