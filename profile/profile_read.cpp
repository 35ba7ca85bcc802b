#include "profile_read.h"

#include <array>
#include <cstdint>

#include "code_page.h"
#include "error.h"
#include "profile_lines.h"
#include "profile_pieces.h"

namespace brimtick {

namespace {

// Whether 8-bit text is ASCII, and how many '[' it has, read a piece at a time.
std::pair<bool, std::size_t> AsciiAndBrackets(ByteSource& file) {
    bool ascii = true;
    std::size_t brackets = 0;
    TextPieces<char> pieces(file);
    while (pieces.Next()) {
        ascii = ascii && IsAscii(pieces.text());
        brackets += CountOf(pieces.text(), 0, '[');
    }
    return {ascii, brackets};
}

// The names of the sections seen so far. Every section of a large file
// passes through here, so a name is kept as one number: where its header
// line starts, tagged with bits of its folded hash, so that the header is
// read again from the file only for a name that is most likely the same.
// A million names take 8 MB; a name is never taken for another on its
// hash alone.
template <class C>
class SeenNames {
  public:
    // At most `most` names will come (the file's brackets): the table is
    // never more than four fifths full, and never grows.
    SeenNames(ByteSource& source, std::size_t most)
        : source_(source), slots_(most + most / 4 + 16, 0) {}

    // 64 bits on every platform: the table takes its slot from the high half.
    static std::uint64_t Hash(View<C> name) { return FoldedHash64<C>(name); }

    // Asks for the slot where a name of this hash goes while the caller does
    // other work: every name's slot is a cache miss in a large file.
    void Prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(&slots_[SlotOf(hash)]);
#endif
    }

    // Whether `name` (of the header line at unit `line_at`) is new; remembers it.
    bool Add(View<C> name, std::size_t line_at, std::uint64_t hash) {
        const std::uint64_t tag = hash << kPositionBits;
        if (static_cast<std::uint64_t>(line_at) >= (std::uint64_t{1} << kPositionBits) - 1)
            throw Error("the file is too large to be read");
        for (std::size_t i = SlotOf(hash);; i = i + 1 == slots_.size() ? 0 : i + 1) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = tag | (line_at + 1);
                return true;
            }
            if ((slot & ~kPositionMask) == tag && SameAsAt(slot & kPositionMask, name))
                return false;
        }
    }

  private:
    static constexpr int kPositionBits = 40;
    static constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;

    // The high half of the hash scaled to the table (the low bits are the
    // tag): a division per name would cost more than the rest of the lookup.
    std::size_t SlotOf(std::uint64_t hash) const {
        const std::uint64_t size = slots_.size();
        return static_cast<std::size_t>(size >> 32 == 0 ? ((hash >> 32) * size) >> 32
                                                        : hash % size);
    }

    // Whether the header at `position` (its unit, plus one) names `name`:
    // read again from the file, a line at a time.
    bool SameAsAt(std::uint64_t position, View<C> name) {
        const std::uint64_t offset = sizeof(C) * (position - 1);
        std::size_t got = 0;
        for (std::size_t want = 256;; want *= 2) {
            line_.resize(want);
            got = source_.ReadAt(offset, line_.data(), want);
            const View<C> text = Units(got);
            if (got < want || LineEnd(text, 0) < text.size()) break;
        }
        const View<C> text = Units(got);
        const Line<C> line = Classify<C>(text, 0, LineEnd(text, 0));
        return EqualFolded<C>(line.name, name);
    }
    View<C> Units(std::size_t bytes) const {
        if constexpr (sizeof(C) == 1) {
            return {line_.data(), bytes};
        } else {
            return Le16(line_.data(), bytes / 2);
        }
    }

    ByteSource& source_;
    std::vector<std::uint64_t> slots_;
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

// How many '[' the text has: no more names than that can come.
template <class C>
std::size_t Brackets(ByteSource& source) {
    std::size_t count = 0;
    TextPieces<C> pieces(source);
    while (pieces.Next()) count += CountOf(pieces.text(), 0, '[');
    return count;
}

// Calls visit(name, value) for the first section of each name, value being
// nullptr when it has no such key; the text read a piece at a time.
template <class C, class Visit>
void SectionsWithKey(ByteSource& source, std::size_t start, View<C> key, Visit&& visit,
                     std::optional<std::size_t> brackets = std::nullopt) {
    SeenNames<C> seen(source, brackets ? *brackets : Brackets<C>(source));
    struct Section {
        View<C> name, value;
        bool has_value = false;
        std::size_t header_at = 0;
        std::uint64_t hash = 0;
    };
    // Each name's slot is asked for at its header and looked at some
    // sections later, when it is in the cache: a scan of a section is
    // shorter than a fetch from memory. The waiting ones are looked at
    // before each piece makes room for the next.
    constexpr std::size_t kAhead = 16;
    std::array<Section, kAhead> waiting;
    std::size_t first_waiting = 0, count_waiting = 0;
    const auto look_up = [&](const Section& s) {
        if (seen.Add(s.name, s.header_at, s.hash)) visit(s.name, s.has_value ? &s.value : nullptr);
    };
    const auto look_up_all = [&] {
        for (; count_waiting > 0; --count_waiting, first_waiting = (first_waiting + 1) % kAhead)
            look_up(waiting[first_waiting]);
    };
    bool in_section = false;
    Section current;
    bool& has_value = current.has_value;
    View<C>& value = current.value;
    // The current section's name and value, kept when its piece goes.
    Str<C> kept_name, kept_value;
    const auto flush = [&] {
        if (!in_section) return;
        if (count_waiting == kAhead) {
            look_up(waiting[first_waiting]);
            first_waiting = (first_waiting + 1) % kAhead;
            --count_waiting;
        }
        waiting[(first_waiting + count_waiting++) % kAhead] = current;
    };
    TextPieces<C> pieces(source);
    while (pieces.Next()) {
        const View<C> text = pieces.text();
        const std::size_t from = pieces.base() == 0 ? std::min(start, text.size()) : 0;
        const std::size_t base = pieces.base();
        const auto read_line = [&](std::size_t begin, std::size_t end) {
            const Line<C> line = Classify<C>(text, begin, end);
            if (line.kind == LineKind::kSection) {
                flush();
                in_section = true;
                current = {line.name, {}, false, base + begin, seen.Hash(line.name)};
                seen.Prefetch(current.hash);
            } else if (in_section && line.kind == LineKind::kKey && !has_value &&
                       EqualFolded<C>(line.name, key)) {
                has_value = true;
                value = text.substr(line.value_begin, line.value_end - line.value_begin);
            }
        };
        for (std::size_t pos = from; pos < text.size();) {
            // Before the first header, and once the key is found, only headers
            // matter; before that, only headers and lines that may be the key.
            if (!in_section || has_value) {
                pos = NextHeaderLine<C>(text, from, pos, Reader::kWindows);
                if (pos == View<C>::npos) break;
            } else if (!MayBeHeaderOrKey<C>(text, pos, key)) {
                pos = AfterBreak<C>(text, LineEnd(text, pos));
                continue;
            }
            pos = NextLine<C>(text, pos, read_line);
        }
        look_up_all();
        if (in_section) {
            kept_name = OwnedText(current.name);
            current.name = View<C>(kept_name);
            if (has_value) {
                kept_value = OwnedText(current.value);
                current.value = View<C>(kept_value);
            }
        }
    }
    flush();
    look_up_all();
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
    const auto visit_text = [&](auto unit, ByteSource& source, std::size_t start,
                                std::optional<std::size_t> brackets = std::nullopt) {
        using C = decltype(unit);
        const auto found = [&visit](std::string_view name, const std::string_view* value) {
            visit(name, value ? std::optional(*value) : std::nullopt);
        };
        if constexpr (std::is_same_v<C, char>) {
            SectionsWithKey<char>(source, start, Trim(key), found, brackets);
        } else {
            const std::u16string wide_key = TextIn<C>(std::string(Trim(key)));
            std::string name_text, value_text;
            SectionsWithKey<C>(source, start, wide_key,
                               [&](const View<C>& name, const View<C>* value) {
                                   name_text = Utf8Of(name);
                                   if (value) value_text = Utf8Of(*value);
                                   const std::string_view value_view = value_text;
                                   found(name_text, value ? &value_view : nullptr);
                               });
        }
    };
    const std::string head = FileHead(file);
    if (StartsWithUtf16Mark(head)) return visit_text(char16_t{}, file, 1);
    // 8-bit text outside ASCII is read as the reader converts it, in the
    // code page; where that is not known, as its bytes. A file with a UTF-8
    // mark is UTF-8 to Wine and not to Windows: its bytes too. Only such a
    // file is read whole.
    if (head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFE\xFF"))
        return visit_text(char{}, file, 0);
    const auto [ascii, brackets] = AsciiAndBrackets(file);
    if (!ascii) {
        const CodePage* page = nullptr;
        try {
            page = &CodePageOfReader();
        } catch (const Error&) {
        }
        if (page != nullptr) {
            const std::string wide = Widened(ReadWhole(file), *page);
            MemorySource widened(wide);
            return visit_text(char16_t{}, widened, 0);
        }
    }
    visit_text(char{}, file, 0, brackets);
}

void VisitSectionsWithKey(std::string_view file, std::string_view key,
                          const std::function<void(std::string_view name,
                                                   std::optional<std::string_view> value)>& visit) {
    MemorySource source(file);
    VisitSectionsWithKey(source, key, visit);
}

}  // namespace brimtick
