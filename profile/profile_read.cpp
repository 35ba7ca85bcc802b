#include "profile_read.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "code_page.h"
#include "error.h"
#include "name_slots.h"
#include "profile_lines.h"
#include "profile_locate.h"
#include "profile_pieces.h"

namespace brimtick {

namespace {

// How many bytes the source holds. A source does not say: found by reading
// single bytes at doubling offsets, then halving the gap, a few dozen reads.
std::uint64_t SizeOf(ByteSource& source) {
    char unit;
    const auto has = [&](std::uint64_t bytes) { return source.ReadAt(bytes - 1, &unit, 1) == 1; };
    std::uint64_t low = 0, high = 1;  // the source holds `low` bytes, not `high`
    while (has(high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        (has(middle) ? low : high) = middle;
    }
    return low;
}

// The names of the sections seen so far, in the table of names
// (NameSlots). Every section of a large file passes through here, so a
// name's payload is where its header line starts: the header is read again
// from the file only for a name whose tag matches, most likely the same. A
// million names take 12 MB.
template <class C>
class SeenNames {
  public:
    // Room for `expected` names. Should more come, the rest of the file's
    // brackets are counted then, and the table grows once to hold a name
    // for each: it never holds more than a name for every bracket.
    SeenNames(ByteSource& source, std::size_t expected) : source_(source), slots_(expected) {}

    static std::uint64_t Hash(View<C> name) { return FoldedHash64<C>(name); }
    void Prefetch(std::uint64_t hash) const { slots_.Prefetch(hash); }

    // Whether `name` (of the header line at unit `line_at`) is new; remembers it.
    bool Add(View<C> name, std::size_t line_at, std::uint64_t hash) {
        if (static_cast<std::uint64_t>(line_at) >= NameSlots::kPayloadLimit)
            throw Error("the file is too large to be read");
        const auto same = [&](std::uint64_t at) { return SameAsAt(at, name); };
        if (slots_.FindOrAdd(hash, line_at, same)) return false;
        if (slots_.Crowded()) slots_.Grow(slots_.Count() + BracketsFrom(line_at + 1));
        return true;
    }

  private:
    std::size_t BracketsFrom(std::size_t unit) {
        std::size_t count = 0;
        std::string block(std::size_t{64} * 1024, '\0');
        for (std::uint64_t at = sizeof(C) * std::uint64_t{unit};;) {
            const std::size_t got = source_.ReadAt(at, block.data(), block.size());
            const View<C> text = Units(block, got);
            for (std::size_t k = 0; k < text.size(); ++k) count += text[k] == C('[') ? 1u : 0u;
            if (got < block.size()) return count;
            at += got;
        }
    }

    // Whether the header at unit `at` names `name`: read again from the
    // file, a line at a time.
    bool SameAsAt(std::uint64_t at, View<C> name) {
        const std::uint64_t offset = sizeof(C) * at;
        std::size_t got = 0;
        for (std::size_t want = 256;; want *= 2) {
            line_.resize(want);
            got = source_.ReadAt(offset, line_.data(), want);
            const View<C> text = Units(line_, got);
            if (got < want || LineEnd(text, 0) < text.size()) break;
        }
        const View<C> text = Units(line_, got);
        const Line<C> line = Classify<C>(text, 0, LineEnd(text, 0));
        return EqualFolded<C>(line.name, name);
    }
    static View<C> Units(const std::string& bytes, std::size_t size) {
        if constexpr (sizeof(C) == 1) {
            return {bytes.data(), size};
        } else {
            return Le16(bytes.data(), size / 2);
        }
    }

    ByteSource& source_;
    NameSlots slots_;
    std::string line_;
};

// Whether the line at `pos` may be a header, or a key named `key`: the
// reader starts a key's name at its first unit other than a blank, so any
// other first unit rules the line out without reading the rest of it.
template <class C>
bool MayBeHeaderOrKey(View<C> text, std::size_t pos, View<C> key) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size() || key.empty()) return true;
    const C first = text[pos];
    return first == C('[') || Fold(first) == Fold(key[0]);
}

// The listing's use of the walk over the sections: the first value of `key`
// in every section, and the first section of each name passed on.
template <class C, class Visit>
class Listing {
  public:
    // The first `skip` sections are only remembered, not passed on.
    Listing(ByteSource& source, std::size_t expected, View<C> key, Visit& visit, std::size_t skip)
        : seen_(source, expected), key_(key), visit_(visit), skip_(skip) {}

    void Piece(View<C> text, std::size_t base) {
        text_ = text;
        base_ = base;
    }

    bool Wanted() const { return in_section_ && !current_.has_value; }
    bool MayMatter(View<C> text, std::size_t pos) const {
        return MayBeHeaderOrKey<C>(text, pos, key_);
    }
    void Header(const Line<C>& line, std::size_t at) {
        Flush();
        in_section_ = true;
        current_ = {line.name, {}, false, base_ + at, seen_.Hash(line.name), headers_++};
        seen_.Prefetch(current_.hash);
    }
    void Key(const Line<C>& line, std::size_t) {
        if (!EqualFolded<C>(line.name, key_)) return;
        current_.has_value = true;
        current_.value = text_.substr(line.value_begin, line.value_end - line.value_begin);
    }
    static void Passed(std::size_t) {}

    // Before the piece makes room for the next: the sections waiting are
    // looked up, and the current one's texts kept.
    void EndPiece() {
        LookUpAll();
        if (!in_section_) return;
        kept_name_ = OwnedText(current_.name);
        current_.name = View<C>(kept_name_);
        if (current_.has_value) {
            kept_value_ = OwnedText(current_.value);
            current_.value = View<C>(kept_value_);
        }
    }
    void Finish() {
        Flush();
        LookUpAll();
    }
    // How many sections were passed on or skipped, every one of them ended:
    // all but the one being read.
    std::size_t Ended() const { return in_section_ ? current_.number : headers_; }

  private:
    struct Section {
        View<C> name, value;
        bool has_value = false;
        std::size_t header_at = 0;
        std::uint64_t hash = 0;
        std::size_t number = 0;  // of its header in the file
    };

    void LookUp(const Section& s) {
        if (seen_.Add(s.name, s.header_at, s.hash) && s.number >= skip_)
            visit_(s.name, s.has_value ? &s.value : nullptr);
    }
    void LookUpAll() {
        for (; count_waiting_ > 0; --count_waiting_, first_waiting_ = (first_waiting_ + 1) % kAhead)
            LookUp(waiting_[first_waiting_]);
    }
    // Each name's slot is asked for at its header and looked at some
    // sections later, when it is in the cache: a scan of a section is
    // shorter than a fetch from memory.
    void Flush() {
        if (!in_section_) return;
        if (count_waiting_ == kAhead) {
            LookUp(waiting_[first_waiting_]);
            first_waiting_ = (first_waiting_ + 1) % kAhead;
            --count_waiting_;
        }
        waiting_[(first_waiting_ + count_waiting_++) % kAhead] = current_;
    }

    static constexpr std::size_t kAhead = 16;
    SeenNames<C> seen_;
    View<C> key_;
    Visit& visit_;
    std::size_t skip_;
    View<C> text_;
    std::size_t base_ = 0;
    bool in_section_ = false;
    Section current_;
    std::size_t headers_ = 0;
    std::array<Section, kAhead> waiting_;
    std::size_t first_waiting_ = 0, count_waiting_ = 0;
    // The current section's name and value, kept when its piece goes.
    Str<C> kept_name_, kept_value_;
};

// How many sections a file of `units` units may have, for the table of
// names to hold without growing, which holds the old table and the new one
// at once. A section of every 100 units (a note holds a few keys), or as
// many as the first piece has brackets for, from a file of short sections:
// the latter only up to what a table of about 12 MB holds, so that a file
// whose first piece alone is dense takes no more.
template <class C>
std::size_t ExpectedSections(std::uint64_t units, View<C> first) {
    constexpr std::uint64_t kMostByDensity = 1200000;
    std::uint64_t brackets = 0;
    for (std::size_t k = 0; k < first.size(); ++k) brackets += first[k] == C('[') ? 1u : 0u;
    // A sixteenth more, for a piece a little sparser than the rest.
    const double dense = first.empty()
                             ? 0.0
                             : 17.0 / 16.0 * static_cast<double>(brackets) *
                                   static_cast<double>(units) / static_cast<double>(first.size());
    const auto by_density =
        static_cast<std::uint64_t>(std::min(dense, static_cast<double>(kMostByDensity)));
    return static_cast<std::size_t>(std::max(units / 100, by_density)) + 1024;
}

// Calls visit(name, value) for the first section of each name from the
// `skip`th on, value being nullptr when it has no such key; the text read a
// piece at a time. With `ascii_only`, stops before the first piece with a
// unit outside ASCII, and says how many sections it saw end before it.
template <class C, class Visit>
std::optional<std::size_t> SectionsWithKey(ByteSource& source, std::size_t start, View<C> key,
                                           Visit&& visit, std::size_t skip = 0,
                                           bool ascii_only = false) {
    TextPieces<C> pieces(source);
    bool more = pieces.Next();
    Listing<C, Visit> listing(
        source, ExpectedSections<C>(SizeOf(source) / sizeof(C), pieces.text()), key, visit, skip);
    for (; more; more = pieces.Next()) {
        const View<C> text = pieces.text();
        if constexpr (sizeof(C) == 1) {
            if (ascii_only && !IsAscii(text)) return listing.Ended();
        }
        const std::size_t from = pieces.base() == 0 ? std::min(start, text.size()) : 0;
        listing.Piece(text, pieces.base());
        WalkSections<C>(text, from, Reader::kWindows, listing);
        listing.EndPiece();
    }
    listing.Finish();
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::optional<std::string>>> ReadSectionsWithKey(
    std::string_view file, std::string_view key) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    VisitSectionsWithKey(file, key,
                         [&out](std::string_view name, std::optional<std::string_view> value) {
                             out.emplace_back(std::string(name), value);
                         });
    return out;
}

void VisitSectionsWithKey(ByteSource& file, std::string_view key,
                          const std::function<void(std::string_view name,
                                                   std::optional<std::string_view> value)>& visit) {
    const auto found = [&visit](std::string_view name, const std::string_view* value) {
        visit(name, value ? std::optional(*value) : std::nullopt);
    };
    const auto visit_wide = [&](ByteSource& source, std::size_t start, std::size_t skip) {
        const std::u16string wide_key = TextIn<char16_t>(std::string(Trim(key)));
        std::string name_text, value_text;
        SectionsWithKey<char16_t>(
            source, start, wide_key,
            [&](const Le16& name, const Le16* value) {
                name_text = Utf8Of(name);
                if (value) value_text = Utf8Of(*value);
                const std::string_view value_view = value_text;
                found(name_text, value ? &value_view : nullptr);
            },
            skip);
    };
    const std::string head = FileHead(file);
    if (StartsWithUtf16Mark(head)) return visit_wide(file, 1, 0);
    // 8-bit text outside ASCII is read as the reader converts it, in the
    // code page; where that is not known, as its bytes. A file with a UTF-8
    // mark is UTF-8 to Wine and not to Windows: its bytes too.
    const bool marked = head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFE\xFF");
    const auto listed = SectionsWithKey<char>(file, 0, Trim(key), found, 0, !marked);
    if (!listed) return;
    // The text so far was ASCII, which every code page converts to the same
    // characters: the sections that ended in it were listed as the reader
    // sees them, and are only remembered from here on.
    const CodePage* page = nullptr;
    try {
        page = &CodePageOfReader();
    } catch (const Error&) {
    }
    if (page == nullptr) {
        SectionsWithKey<char>(file, 0, Trim(key), found, *listed);
        return;
    }
    // Only such a file is read whole.
    const std::string wide = Widened(ReadWhole(file), *page);
    MemorySource widened(wide);
    visit_wide(widened, 0, *listed);
}

void VisitSectionsWithKey(std::string_view file, std::string_view key,
                          const std::function<void(std::string_view name,
                                                   std::optional<std::string_view> value)>& visit) {
    MemorySource source(file);
    VisitSectionsWithKey(source, key, visit);
}

}  // namespace brimtick
