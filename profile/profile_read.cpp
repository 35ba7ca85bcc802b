#include "profile_read.h"

#include <array>
#include <cstdint>

#include "code_page.h"
#include "error.h"
#include "profile_lines.h"

namespace brimtick {

namespace {

template <class C>
std::vector<ProfileSection> Read(View<C> text, std::size_t start) {
    std::vector<ProfileSection> sections;
    ForEachLine<C>(text, start, [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end);
        if (line.kind == LineKind::kSection) {
            sections.push_back({Utf8Of(line.name), {}});
        } else if (line.kind == LineKind::kKey && !sections.empty()) {
            const auto value = text.substr(line.value_begin, line.value_end - line.value_begin);
            sections.back().entries.emplace_back(Utf8Of(line.name), Utf8Of(value));
        }
    });
    return sections;
}

// The names of the sections seen so far. Every section of a large file
// passes through here, so a name is kept as one number: where its header
// line starts, tagged with low bits of its hash so that the header is read
// again only for a name that is most likely the same.
template <class C>
class SeenNames {
  public:
    // At most `most` names will come (the file's brackets): the table is
    // never more than three quarters full, and never grows.
    SeenNames(View<C> text, std::size_t most) : text_(text), slots_(most + most / 3 + 16, 0) {}

    // 64 bits on every platform: the table takes its slot from the high half.
    static std::uint64_t Hash(View<C> name) { return FoldedHash64<C>(name); }

    // Asks for the slot where a name of this hash goes while the caller does
    // other work: every name's slot is a cache miss in a large file.
    void Prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(&slots_[SlotOf(hash)]);
#endif
    }

    // Whether `name` (of the header line at `line_at`) is new; remembers it.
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
            if ((slot & ~kPositionMask) == tag &&
                EqualFolded<C>(NameAt(slot & kPositionMask), name))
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

    View<C> NameAt(std::uint64_t position) const {
        View<C> name;
        NextLine<C>(text_, static_cast<std::size_t>(position - 1),
                    [&](std::size_t begin, std::size_t end) {
                        name = Classify<C>(text_, begin, end).name;
                    });
        return name;
    }

    View<C> text_;
    std::vector<std::uint64_t> slots_;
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

// Calls visit(name, value) for the first section of each name, value being
// nullptr when it has no such key.
template <class C, class Visit>
void SectionsWithKey(View<C> text, std::size_t start, View<C> key, Visit&& visit) {
    SeenNames<C> seen(text, CountOf(text, start, '['));
    struct Section {
        View<C> name, value;
        bool has_value = false;
        std::size_t header_at = 0;
        std::uint64_t hash = 0;
    };
    // Each name's slot is asked for at its header and looked at some
    // sections later, when it is in the cache: a scan of a section is
    // shorter than a fetch from memory.
    constexpr std::size_t kAhead = 16;
    std::array<Section, kAhead> waiting;
    std::size_t first_waiting = 0, count_waiting = 0;
    const auto look_up = [&](const Section& s) {
        if (seen.Add(s.name, s.header_at, s.hash)) visit(s.name, s.has_value ? &s.value : nullptr);
    };
    bool in_section = false;
    Section current;
    bool& has_value = current.has_value;
    View<C>& value = current.value;
    const auto flush = [&] {
        if (!in_section) return;
        if (count_waiting == kAhead) {
            look_up(waiting[first_waiting]);
            first_waiting = (first_waiting + 1) % kAhead;
            --count_waiting;
        }
        waiting[(first_waiting + count_waiting++) % kAhead] = current;
    };
    const auto read_line = [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end);
        if (line.kind == LineKind::kSection) {
            flush();
            in_section = true;
            current = {line.name, {}, false, begin, seen.Hash(line.name)};
            seen.Prefetch(current.hash);
        } else if (in_section && line.kind == LineKind::kKey && !has_value &&
                   EqualFolded<C>(line.name, key)) {
            has_value = true;
            value = text.substr(line.value_begin, line.value_end - line.value_begin);
        }
    };
    for (std::size_t pos = start; pos < text.size();) {
        // Before the first header, and once the key is found, only headers
        // matter; before that, only headers and lines that may be the key.
        if (!in_section || has_value) {
            pos = NextHeaderLine<C>(text, start, pos, Reader::kWindows);
            if (pos == View<C>::npos) break;
        } else if (!MayBeHeaderOrKey<C>(text, pos, key)) {
            pos = AfterBreak<C>(text, LineEnd(text, pos));
            continue;
        }
        pos = NextLine<C>(text, pos, read_line);
    }
    flush();
    for (; count_waiting > 0; --count_waiting, first_waiting = (first_waiting + 1) % kAhead)
        look_up(waiting[first_waiting]);
}

}  // namespace

std::vector<ProfileSection> ReadProfile(std::string_view file) {
    return WithText(file, [](auto text, std::size_t start) {
        return Read<UnitOf<decltype(text)>>(text, start);
    });
}

std::vector<std::pair<std::string, std::optional<std::string>>> ReadSectionsWithKey(
    std::string_view file, std::string_view key) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    VisitSectionsWithKey(file, key,
                         [&out](std::string_view name, std::optional<std::string_view> value) {
                             out.emplace_back(std::string(name), value);
                         });
    return out;
}

void VisitSectionsWithKey(std::string_view file, std::string_view key,
                          const std::function<void(std::string_view name,
                                                   std::optional<std::string_view> value)>& visit) {
    const auto visit_text = [&](auto text, std::size_t start) {
        using C = UnitOf<decltype(text)>;
        const auto found = [&visit](std::string_view name, const std::string_view* value) {
            visit(name, value ? std::optional(*value) : std::nullopt);
        };
        if constexpr (std::is_same_v<C, char>) {
            SectionsWithKey<char>(text, start, Trim(key), found);
        } else {
            const std::u16string wide_key = TextIn<C>(std::string(Trim(key)));
            std::string name_text, value_text;
            SectionsWithKey<C>(text, start, wide_key,
                               [&](const View<C>& name, const View<C>* value) {
                                   name_text = Utf8Of(name);
                                   if (value) value_text = Utf8Of(*value);
                                   const std::string_view value_view = value_text;
                                   found(name_text, value ? &value_view : nullptr);
                               });
        }
    };
    // 8-bit text outside ASCII is read as the reader converts it, in the
    // code page; where that is not known, as its bytes. A file with a UTF-8
    // mark is UTF-8 to Wine and not to Windows: its bytes too.
    if (!StartsWithUtf16Mark(file) && !file.starts_with("\xEF\xBB\xBF") &&
        !file.starts_with("\xFE\xFF") && !IsAscii(file)) {
        const CodePage* page = nullptr;
        try {
            page = &CodePageOfReader();
        } catch (const Error&) {
        }
        if (page != nullptr) {
            const std::string wide = Widened(file, *page);
            visit_text(Le16(wide.data(), wide.size() / 2), 0);
            return;
        }
    }
    WithText(file, visit_text);
}

const ProfileSection* FindSection(const std::vector<ProfileSection>& profile,
                                  std::string_view name) {
    name = Trim(name);
    for (const auto& section : profile) {
        if (EqualFolded<char>(section.name, name)) return &section;
    }
    return nullptr;
}

const std::string* FindValue(const ProfileSection& section, std::string_view key) {
    key = Trim(key);
    for (const auto& [name, value] : section.entries) {
        if (EqualFolded<char>(name, key)) return &value;
    }
    return nullptr;
}

}  // namespace brimtick
