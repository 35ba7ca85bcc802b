#pragma once

// Inside the writer only: finding the sections and keys that edits name, as
// a reader of the file would find them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "name_slots.h"
#include "pages.h"
#include "profile_lines.h"

namespace brimtick {

// A key name that many edits share, held once: an import sets one key in
// each of thousands of sections.
template <class C>
class SharedName {
  public:
    SharedName() = default;
    explicit SharedName(Str<C> name) : name_(std::make_shared<const Str<C>>(std::move(name))) {}
    const Str<C>& str() const {
        static const Str<C> kNone;
        return name_ ? *name_ : kNone;
    }
    operator View<C>() const { return View<C>(str()); }  // NOLINT(google-explicit-constructor)

  private:
    std::shared_ptr<const Str<C>> name_;
};

// A value to write, or one found in the file. One of 34 upper-case hex
// digits, as a structure is stored, is held as the 17 bytes it spells and
// spelled again when written or asked for: an import sets and finds
// thousands, which as text would each be a block of their own.
template <class C>
class HeldValue {
  public:
    // A value of the file's text.
    void Set(View<C> text) {
        if (!Pack(text)) value_ = OwnedText(text);
    }
    // A value given in UTF-8, converted as TextIn converts it.
    void SetUtf8(const std::string& text) {
        if (!Pack(std::string_view(text))) value_ = TextIn<C>(text);
    }
    // The value as UTF-8.
    std::string Utf8() const {
        if (const auto* text = std::get_if<Str<C>>(&value_)) return Utf8Of(View<C>(*text));
        std::string text;
        AppendTo(text);
        return text;
    }
    // The value's text put after `out`.
    template <class Unit>
    void AppendTo(std::basic_string<Unit>& out) const {
        if (const auto* text = std::get_if<Str<C>>(&value_)) {
            out.append(text->begin(), text->end());
            return;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::size_t at = out.size();
        out.resize(at + 2 * kBytes);
        for (const std::uint8_t b : std::get<1>(value_)) {
            out[at++] = static_cast<Unit>(kHex[b >> 4]);
            out[at++] = static_cast<Unit>(kHex[b & 0xF]);
        }
    }

  private:
    static constexpr std::size_t kBytes = 17;
    // An upper-case hex digit's value; -1 for any other character.
    template <class Unit>
    static int Digit(Unit c) {
        static constexpr auto kDigits = [] {
            std::array<signed char, 128> digits{};
            digits.fill(-1);
            for (std::size_t i = 0; i < 10; ++i) digits['0' + i] = static_cast<signed char>(i);
            for (std::size_t i = 0; i < 6; ++i) digits['A' + i] = static_cast<signed char>(10 + i);
            return digits;
        }();
        const auto unit = static_cast<std::make_unsigned_t<Unit>>(c);
        return unit < kDigits.size() ? kDigits[unit] : -1;
    }
    // Holds `text` as bytes, if it spells them. Whether a character was no
    // digit is asked once, at the end: a digit of -1 makes `any` negative.
    template <class Text>
    bool Pack(const Text& text) {
        if (text.size() != 2 * kBytes) return false;
        std::array<std::uint8_t, kBytes> bytes{};
        int any = 0;
        for (std::size_t i = 0; i < kBytes; ++i) {
            const int high = Digit(text[2 * i]), low = Digit(text[2 * i + 1]);
            any |= high | low;
            bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        }
        if (any < 0) return false;
        value_ = bytes;
        return true;
    }
    std::variant<Str<C>, std::array<std::uint8_t, kBytes>> value_;
};

template <class C>
struct KeyEdit {
    SharedName<C> key;
    HeldValue<C> value;
    bool found = false;
    bool has_equals = false;
    std::size_t line_at = 0;      // where the first matching key's line starts
    std::size_t value_begin = 0;  // where its value is
    std::size_t value_end = 0;
    // The value found, trimmed, where the locator was asked to keep values:
    // an import asks only whether its notes are there.
    std::unique_ptr<HeldValue<C>> found_value;
};

// The keys sought in one section, in order. Nearly always one, which the
// section holds itself: each of an import's thousands of sections would
// otherwise take a block of its own.
template <class Key>
class OneOrMore {
  public:
    Key* begin() { return more_ ? more_->data() : &one_; }
    Key* end() { return begin() + size(); }
    const Key* begin() const { return more_ ? more_->data() : &one_; }
    const Key* end() const { return begin() + size(); }
    std::size_t size() const { return more_ ? more_->size() : std::size_t{has_one_}; }
    Key& operator[](std::size_t i) { return begin()[i]; }
    const Key& operator[](std::size_t i) const { return begin()[i]; }
    // Like a vector's, it moves the keys before it.
    Key& emplace_back() {
        if (!has_one_) {
            has_one_ = true;
            return one_;
        }
        if (!more_) {
            more_ = std::make_unique<std::vector<Key>>();
            more_->push_back(std::move(one_));
        }
        return more_->emplace_back();
    }

  private:
    Key one_{};
    bool has_one_ = false;
    std::unique_ptr<std::vector<Key>> more_;  // all of them, once there are two
};

template <class C>
struct SectionEdit {
    Str<C> name;
    OneOrMore<KeyEdit<C>> keys;
    bool found = false;
    std::size_t header_at = 0;  // where the first matching header's line starts
    std::size_t insert_at = 0;  // after the last key line, or the header
};

// The sections sought: for an import, the largest array the writer holds,
// whose memory comes as large pages where it can.
template <class C>
using SectionEdits = std::vector<SectionEdit<C>, LargePages<SectionEdit<C>>>;

// The sections sought, by name, in the table of names (NameSlots): while
// the edits are grouped it grows a section at a time (FindOrAdd); while a
// file is read, every header of it is looked up here (Find). A slot holds
// the section's index, not a copy of the name: an import seeks thousands.
// `name_of(i)` gives the name of section i back, to compare.
// Before that, a header is hashed only when its length and last character
// match those of a name sought, as they must for the names to match: when
// few names are sought, most headers fail that test, which is much cheaper
// than the hash.
template <class C, class NameOf>
class SoughtNames {
  public:
    // An empty table for `most` names, which FindOrAdd fills.
    SoughtNames(NameOf name_of, Reader reader, std::size_t most)
        // Room for twice as many: most headers of a file are no section
        // sought, and a lookup that finds nothing walks on to an empty slot.
        : name_of_(std::move(name_of)), reader_(reader), slots_(2 * most) {}

    // The index of the section of this name; nullopt when none is sought.
    std::optional<std::size_t> Find(View<C> name) const {
        if ((sketches_ & Sketch(name)) == 0) return std::nullopt;
        const auto found = slots_.Find(Hash(name), Same(name));
        if (!found) return std::nullopt;
        return static_cast<std::size_t>(*found);
    }

    // The index of the section of this name; when there is none, `added`,
    // which name_of then gives this name for.
    std::size_t FindOrAdd(View<C> name, std::size_t added) {
        if (const auto found = slots_.FindOrAdd(Hash(name), added, Same(name)))
            return static_cast<std::size_t>(*found);
        sketches_ |= Sketch(name);
        if (slots_.Crowded()) slots_.Grow(4 * slots_.Count());
        return added;
    }

  private:
    std::uint64_t Hash(View<C> name) const { return FoldedHash64<C>(name, reader_); }
    auto Same(View<C> name) const {
        return [this, name](std::uint64_t i) {
            return EqualFolded<C>(View<C>(name_of_(static_cast<std::size_t>(i))), name, reader_);
        };
    }
    // One bit of 64 for a name's length and last character, folded.
    std::uint64_t Sketch(View<C> name) const {
        using Unit = std::make_unsigned_t<C>;
        const std::size_t last = name.empty() ? 0 : static_cast<Unit>(Fold(name.back(), reader_));
        return std::uint64_t{1} << ((name.size() * 7 + last) & 63);
    }

    NameOf name_of_;
    Reader reader_;
    NameSlots slots_;
    std::uint64_t sketches_ = 0;
};

// The names of sections held.
template <class C>
struct NameInSections {
    const SectionEdits<C>* sections;
    const Str<C>& operator()(std::size_t i) const { return (*sections)[i].name; }
};

// Whether a name sought has a character outside ASCII: Windows folds such
// a character, and may match it to an ASCII one (the Kelvin sign to "k"),
// which Wine never does, in text that holds nothing outside ASCII.
template <class C>
bool NamesOutsideAscii(const SectionEdits<C>& sections);

// The sections sought, all held, as a walk finds them (the Sections of
// Locator): each section in its place in `sections`, and the order in which
// their headers were found.
template <class C>
class HeldSections {
  public:
    HeldSections(SectionEdits<C>& sections, Reader reader)
        : sections_(sections), by_name_(NameInSections<C>{&sections}, reader, sections.size()) {
        // Grouped, their names differ; one that this reader takes for an
        // earlier one is left out, and never found, as only the first
        // section of a name is read.
        for (std::size_t i = 0; i < sections.size(); ++i)
            by_name_.FindOrAdd(View<C>(sections[i].name), i);
        // Nearly every section sought is found in an import: grown by
        // doubling, the list would pass through twice its size.
        order_.reserve(sections.size());
    }
    std::optional<std::size_t> Find(View<C> name) const { return by_name_.Find(name); }
    bool Found(std::size_t s) const { return sections_[s].found; }
    // Section s, found now: the walk fills in where.
    SectionEdit<C>& Open(std::size_t s) {
        order_.push_back(s);
        return sections_[s];
    }
    std::size_t Count() const { return sections_.size(); }
    std::size_t FoundCount() const { return order_.size(); }
    // The i-th section found, and its index; Done(i) once its splices are
    // made.
    SectionEdit<C>& InOrder(std::size_t i) { return sections_[order_[i]]; }
    std::size_t IndexInOrder(std::size_t i) const { return order_[i]; }
    void Done(std::size_t) {}
    bool NamesOutsideAscii() const { return brimtick::NamesOutsideAscii<C>(sections_); }

  private:
    SectionEdits<C>& sections_;
    SoughtNames<C, NameInSections<C>> by_name_;
    std::vector<std::size_t> order_;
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

// Whether the text has a character that Wine may read otherwise than
// Windows, found at memory speed.
template <class C>
bool MayReadDifferently(View<C> text);

// Locate a piece of the text at a time: each piece whole lines, in order.
// Positions are the file's (`base` is where the piece starts). The values
// found are kept only with `keep_values`. `Sections` is the store of the
// sections sought: HeldSections, or one that holds a section only from its
// header until its splices are made.
template <class C, class Sections>
class Locator {
  public:
    Locator(Sections& sections, Reader reader, bool* may_differ, bool keep_values = true)
        : sections_(sections), reader_(reader), may_differ_(may_differ), keep_values_(keep_values) {
        if (may_differ_ != nullptr && !*may_differ_) *may_differ_ = sections.NamesOutsideAscii();
    }
    void Feed(View<C> text, std::size_t start, std::size_t base);
    // Whether every section sought is found and none is still being read:
    // then no later line can change what this reader finds.
    bool Settled() const {
        return sections_.FoundCount() == sections_.Count() && current_ == nullptr;
    }
    // The section sought that the last line fed is in, whose key lines may
    // still follow; nullptr when none is.
    const SectionEdit<C>* Open() const { return current_; }

  private:
    Sections& sections_;
    Reader reader_;
    bool* may_differ_;
    bool keep_values_;
    SectionEdit<C>* current_ = nullptr;
};

template <class C, class Sections>
void Locator<C, Sections>::Feed(View<C> text, std::size_t start, std::size_t base) {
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
            const auto sought = locator.sections_.Find(line.name);
            // Only the first section of a name is ever read.
            if (!sought || locator.sections_.Found(*sought)) return;
            SectionEdit<C>& section = locator.sections_.Open(*sought);
            locator.current_ = &section;
            section.found = true;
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

// Finds, as the reader would, the first section of each name and the first
// key of each name in it, and where a new key of that section would go.
// `may_differ`, if given, is set when the text from `start` may be read
// otherwise by Wine than by Windows: a header has a second ']' or none, or
// the text has a character the two take differently (a form feed, Ctrl+Z
// or NUL, or in UTF-16 text any character outside ASCII), or a name sought
// has a character outside ASCII.
template <class C>
void Locate(View<C> text, std::size_t start, SectionEdits<C>& sections,
            Reader reader = Reader::kWindows, bool* may_differ = nullptr);

// Whether 8-bit text has a character that Wine may read otherwise than
// Windows (a form feed, Ctrl+Z or NUL), found at memory speed.
bool MayReadDifferently8(std::string_view bytes);

}  // namespace brimtick
