#pragma once

// Inside the writer only: finding the sections and keys that edits name, as
// a reader of the file would find them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "profile_lines.h"

namespace brimtick {

template <class C>
struct KeyEdit {
    Str<C> key;
    Str<C> value;
    bool found = false;
    bool has_equals = false;
    std::size_t line_at = 0;      // where the first matching key's line starts
    std::size_t value_begin = 0;  // where its value is
    std::size_t value_end = 0;
    Str<C> found_value;  // the value found, trimmed
};

template <class C>
struct SectionEdit {
    Str<C> name;
    std::vector<KeyEdit<C>> keys;
    bool found = false;
    std::size_t header_at = 0;  // where the first matching header's line starts
    View<C> found_name = {};    // its name as the file spells it
    std::size_t insert_at = 0;  // after the last key line, or the header
};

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

// The one walk over a piece of the text (whole lines) that every use of it
// takes: finding the sections that edits name, and listing every section.
// `start` is where the text's first line starts. Each header line goes to
// `reading.Header(line, at)`; while `reading.Wanted()` (the keys of the
// section being read matter, which a use says only for the first section of
// a name), each line that `reading.MayMatter(text, at)` lets through is
// classified, its key lines go to `reading.Key(line, at)`, and
// `reading.Passed(next)` follows. Elsewhere only headers matter: the walk
// jumps from one '[' that starts a line to the next, which keeps a large
// file cheap.
template <class C, class Reading>
void WalkSections(View<C> text, std::size_t start, Reader reader, Reading& reading) {
    std::size_t pos = start;
    while (pos < text.size()) {
        if (!reading.Wanted()) {
            pos = NextHeaderLine<C>(text, start, pos, reader);
            if (pos == View<C>::npos) return;
        } else if (!reading.MayMatter(text, pos)) {
            pos = AfterBreak<C>(text, LineEnd(text, pos));
            continue;
        }
        const std::size_t end = LineEnd(text, pos);
        const Line<C> line = Classify<C>(text, pos, end, reader);
        if (line.kind == LineKind::kSection) {
            reading.Header(line, pos);
        } else if (line.kind == LineKind::kKey && reading.Wanted()) {
            reading.Key(line, pos);
        }
        pos = AfterBreak<C>(text, end);
        reading.Passed(pos);
    }
}

// Locate a piece of the text at a time: each piece whole lines, in order.
// Positions are the file's (`base` is where the piece starts); the names
// found are views into the piece only when `keep_views` (one whole text).
template <class C>
class Locator {
  public:
    Locator(std::vector<SectionEdit<C>>& sections, Reader reader, bool* may_differ,
            bool keep_views);
    void Feed(View<C> text, std::size_t start, std::size_t base);
    // Whether every section sought is found and none is still being read:
    // then no later line can change what this reader finds.
    bool Settled() const { return found_ == sections_.size() && current_ == nullptr; }

  private:
    std::vector<SectionEdit<C>>& sections_;
    SoughtNames<C> by_name_;
    Reader reader_;
    bool* may_differ_;
    bool keep_views_;
    SectionEdit<C>* current_ = nullptr;
    std::size_t found_ = 0;
};

// Finds, as the reader would, the first section of each name and the first
// key of each name in it, and where a new key of that section would go.
// `may_differ`, if given, is set when the text from `start` may be read
// otherwise by Wine than by Windows: a header has a second ']' or none, or
// the text has a character the two take differently (a form feed, Ctrl+Z
// or NUL, or in UTF-16 text any character outside ASCII).
template <class C>
void Locate(View<C> text, std::size_t start, std::vector<SectionEdit<C>>& sections,
            Reader reader = Reader::kWindows, bool* may_differ = nullptr);

// Whether 8-bit text has a character that Wine may read otherwise than
// Windows (a form feed, Ctrl+Z or NUL), found at memory speed.
bool MayReadDifferently8(std::string_view bytes);

}  // namespace brimtick
