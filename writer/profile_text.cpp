#include "profile_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "case_fold.h"
#include "error.h"
#include "utf.h"

namespace brimtick {

namespace {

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

template <class C>
using Str = std::basic_string<C>;
template <class C>
using View = typename ViewOf<C>::type;

// The note manager reads its file with the platform's reader: Windows' own,
// or Wine's when it runs under Wine. They differ in ways that can move a
// section or a key (seen with Wine 8, and in the study of Windows' reader):
// Wine also takes form feed and Ctrl+Z for blanks; ends a section name at
// the last ']' of its line where Windows ends it at the first; reads a line
// that starts with '[' and has no ']' as a key where Windows starts a
// section there; ends a name at a NUL; and folds only ASCII letters where
// Windows is expected to fold every letter. Windows' reading is the one the
// writer follows; Wine's is checked against it before any write.
enum class Reader { kWindows, kWine };

// Blanks around names and before '['. Both readers take a vertical tab for one.
template <class C>
bool IsBlank(C c, Reader reader = Reader::kWindows) {
    return c == C(' ') || c == C('\t') || c == C('\v') ||
           (reader == Reader::kWine && (c == C('\f') || c == C('\x1A')));
}

// Blanks around values. Whether Windows drops a vertical tab there is not
// known: it stays part of the value, and so is replaced with it.
template <class C>
bool IsValueBlank(C c, Reader reader) {
    return reader == Reader::kWine ? IsBlank(c, reader) : c == C(' ') || c == C('\t');
}

template <class C>
bool IsBreak(C c) {
    return c == C('\r') || c == C('\n');
}

// Windows folds names with the system's comparison; ASCII folding agrees
// with it for every name an 8-bit file can hold, since the IDs written there
// are ASCII. In UTF-16 text it is expected to fold letters outside ASCII
// too; Wine folds ASCII letters only.
inline char Fold(char c, Reader = Reader::kWindows) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char16_t Fold(char16_t c, Reader reader = Reader::kWindows) {
    if (reader == Reader::kWindows) return FoldCase(c);
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

template <class V>
V Trim(V text, Reader reader = Reader::kWindows) {
    while (!text.empty() && IsBlank(text.front(), reader)) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back(), reader)) text.remove_suffix(1);
    return text;
}

template <class C>
bool EqualFolded(View<C> a, View<C> b, Reader reader = Reader::kWindows) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i], reader) != Fold(b[i], reader)) return false;
    }
    return true;
}

// Hashing and comparing names as the reader matches them, without copies:
// a file has a section header every few lines.
template <class C>
std::uint64_t FoldedHash64(View<C> text, Reader reader = Reader::kWindows) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < text.size(); ++i)
        h = (h ^ static_cast<std::uint64_t>(Fold(text[i], reader))) * 1099511628211ull;
    return h;
}

template <class C>
struct FoldedHash {
    Reader reader = Reader::kWindows;
    std::size_t operator()(View<C> text) const {
        return static_cast<std::size_t>(FoldedHash64<C>(text, reader));
    }
};

template <class C>
struct FoldedEqual {
    Reader reader = Reader::kWindows;
    bool operator()(View<C> a, View<C> b) const { return EqualFolded<C>(a, b, reader); }
};

template <class C, class Key = View<C>>
using FoldedIndex = std::unordered_map<Key, std::size_t, FoldedHash<C>, FoldedEqual<C>>;

template <class C, class Key = View<C>>
FoldedIndex<C, Key> MakeFoldedIndex(Reader reader) {
    return FoldedIndex<C, Key>(0, FoldedHash<C>{reader}, FoldedEqual<C>{reader});
}

enum class LineKind { kBlank, kComment, kSection, kKey };

template <class C>
struct Line {
    std::size_t content_end = 0;  // where the line break starts
    LineKind kind = LineKind::kBlank;
    bool second_bracket = false;  // a header with another ']' after the first
    bool unclosed = false;        // a '[' without a ']'
    View<C> name;                 // section or key name, trimmed
    bool has_equals = false;
    std::size_t value_begin = 0;  // the trimmed value; both at the name's end when there is no '='
    std::size_t value_end = 0;
};

// Classifies one line the way the platform's reader does: ';' starts a
// comment, a section name ends at the first ']', a key at the first '='.
template <class C>
Line<C> Classify(View<C> text, std::size_t begin, std::size_t end,
                 Reader reader = Reader::kWindows) {
    Line<C> line;
    line.content_end = end;
    const View<C> content = text.substr(begin, end - begin);
    const auto blank = [reader](C c) { return IsBlank(c, reader); };
    const auto value_blank = [reader](C c) { return IsValueBlank(c, reader); };
    // Wine ends a name at a NUL (and keeps the blanks before it). Whether
    // Windows does is not known: cut there, blanks trimmed, this reading
    // finds every name that a reader ending names at a NUL could find.
    const auto trim = [reader](View<C> t) {
        if (reader == Reader::kWine) t = t.substr(0, t.find(C('\0')));
        return Trim(t, reader);
    };
    std::size_t first = 0;
    while (first < content.size() && blank(content[first])) ++first;
    if (first == content.size()) return line;
    if (content[first] == C(';')) {
        line.kind = LineKind::kComment;
        return line;
    }
    if (content[first] == C('[')) {
        const std::size_t close =
            reader == Reader::kWine ? content.rfind(C(']')) : content.find(C(']'), first + 1);
        if (close != View<C>::npos && close > first) {
            line.kind = LineKind::kSection;
            line.second_bracket = content.find(C(']'), close + 1) != View<C>::npos;
            line.name = trim(content.substr(first + 1, close - first - 1));
            return line;
        }
        // Without a ']' Windows starts a section named by the rest of the
        // line; Wine reads the line as a key.
        line.unclosed = true;
        if (reader == Reader::kWindows) {
            line.kind = LineKind::kSection;
            line.name = trim(content.substr(first + 1));
            return line;
        }
    }
    line.kind = LineKind::kKey;
    std::size_t last = content.size();
    while (value_blank(content[last - 1])) --last;
    const std::size_t equals = content.find(C('='), first);
    if (equals == View<C>::npos) {
        line.name = trim(content.substr(first, last - first));
        line.value_begin = line.value_end = begin + last;
        return line;
    }
    line.has_equals = true;
    line.name = trim(content.substr(first, equals - first));
    std::size_t value = equals + 1;
    while (value < last && value_blank(content[value])) ++value;
    line.value_begin = begin + value;
    line.value_end = begin + last;
    return line;
}

// Calls visit(begin, end) for every line from `start` on, `end` being where
// its line break starts; CRLF, LF and CR all end a line.
template <class C, class Visit>
std::size_t NextLine(View<C> text, std::size_t pos, Visit&& visit) {
    std::size_t end = pos;
    while (end < text.size() && !IsBreak(text[end])) ++end;
    visit(pos, end);
    if (end < text.size() && text[end] == C('\r') && end + 1 < text.size() &&
        text[end + 1] == C('\n'))
        ++end;
    return end + 1;
}

template <class C, class Visit>
void ForEachLine(View<C> text, std::size_t start, Visit&& visit) {
    for (std::size_t pos = start; pos < text.size();) pos = NextLine<C>(text, pos, visit);
}

template <class C>
Str<C> FirstLineBreak(View<C> text) {
    std::size_t at = 0;
    while (at < text.size() && !IsBreak(text[at])) ++at;
    if (at == text.size()) return {C('\r'), C('\n')};
    if (text[at] == C('\r') && at + 1 < text.size() && text[at + 1] == C('\n'))
        return {C('\r'), C('\n')};
    return {text[at]};
}

template <class C>
struct KeyEdit {
    Str<C> key;
    Str<C> value;
    bool found = false;
    bool has_equals = false;
    std::size_t line_at = 0;      // where the first matching key's line starts
    std::size_t value_begin = 0;  // where its value is
    std::size_t value_end = 0;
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

struct Splice {
    std::size_t at;
    std::size_t erase;
    std::size_t piece;  // index into the pieces
};

template <class C>
struct Spliced {
    std::vector<Splice> splices;  // in file order
    std::vector<Str<C>> pieces;
};

// Calls old(begin, end) for each run of the old text and piece(index) for
// each new piece, in order.
template <class Old, class Piece>
void EmitSpliced(std::size_t size, const std::vector<Splice>& splices, Old&& old, Piece&& piece) {
    std::size_t cursor = 0;
    for (const auto& s : splices) {
        if (s.at > cursor) old(cursor, s.at);
        piece(s.piece);
        cursor = s.at + s.erase;
    }
    if (cursor < size) old(cursor, size);
}

// The sections sought, by name: every header of the file is looked up here,
// so a slot is the section's index, found from the high bits of the hash
// (no division), and a name is compared only when its whole hash matches.
template <class C>
class SoughtNames {
  public:
    SoughtNames(const std::vector<SectionEdit<C>>& sections, Reader reader)
        : sections_(sections), reader_(reader) {
        while ((std::size_t{1} << bits_) < 2 * sections.size()) ++bits_;
        slots_.assign(std::size_t{1} << bits_, {0, kEmpty});
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const std::uint64_t hash = FoldedHash64<C>(View<C>(sections[i].name), reader);
            std::size_t at = Slot(hash);
            while (slots_[at].second != kEmpty) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = {hash, i};
        }
    }

    // The index of the section of this name; nullopt when none is sought.
    std::optional<std::size_t> Find(View<C> name) const {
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
    std::size_t Slot(std::uint64_t hash) const {
        return static_cast<std::size_t>(hash >> (64 - bits_)) & (slots_.size() - 1);
    }

    const std::vector<SectionEdit<C>>& sections_;
    Reader reader_;
    int bits_ = 1;
    std::vector<std::pair<std::uint64_t, std::size_t>> slots_;
};

// Finds, as the reader would, the first section of each name and the first
// key of each name in it, and where a new key of that section would go.
template <class C>
void Locate(View<C> text, std::size_t start, std::vector<SectionEdit<C>>& sections,
            Reader reader = Reader::kWindows, bool* odd_header = nullptr) {
    const SoughtNames<C> by_name(sections, reader);

    SectionEdit<C>* current = nullptr;
    const auto visit = [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end, reader);
        if (line.kind == LineKind::kSection) {
            if (odd_header != nullptr && (line.second_bracket || line.unclosed)) *odd_header = true;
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
    std::size_t pos = start;
    while (pos < text.size()) {
        // Outside the sections sought only headers matter: jump from one '['
        // that starts a line to the next, which keeps a large file cheap.
        if (current == nullptr) {
            const std::size_t at = text.find(C('['), pos);
            if (at == View<C>::npos) break;
            std::size_t line_start = at;
            while (line_start > start && IsBlank(text[line_start - 1], reader)) --line_start;
            if (line_start > start && !IsBreak(text[line_start - 1])) {
                pos = at + 1;
                continue;
            }
            pos = line_start;
        }
        pos = NextLine<C>(text, pos, visit);
    }
}

std::string Utf8Of(std::string_view text) { return std::string(text); }
std::string Utf8Of(const Le16& text) { return Utf16ToUtf8(text.str()); }

// "line 3 ("...")": the line of the text that holds `at`, for messages.
template <class C>
std::string LineReport(View<C> text, std::size_t at) {
    std::size_t number = 1, begin = 0;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (!IsBreak(text[i])) continue;
        if (text[i] == C('\r') && i + 1 < text.size() && text[i + 1] == C('\n')) ++i;
        ++number;
        begin = i + 1;
    }
    // A UTF-16 file's mark is no text of its first line.
    if (sizeof(C) > 1 && begin == 0 && !text.empty() && text[0] == C(0xFEFF)) begin = 1;
    std::size_t end = begin;
    while (end < text.size() && !IsBreak(text[end])) ++end;
    std::string shown =
        Printable(Utf8Of(text.substr(begin, std::min<std::size_t>(end - begin, 60))));
    if (end - begin > 60) shown += "...";
    return "line " + std::to_string(number) + " (\"" + shown + "\")";
}

// The first line from `from` on that the two readers classify differently.
template <class C>
std::size_t FirstLineReadDifferently(View<C> text, std::size_t from) {
    std::size_t found = text.size();
    for (std::size_t pos = from; pos < text.size() && found == text.size();) {
        pos = NextLine<C>(text, pos, [&](std::size_t begin, std::size_t end) {
            const Line<C> windows = Classify<C>(text, begin, end, Reader::kWindows);
            const Line<C> wine = Classify<C>(text, begin, end, Reader::kWine);
            if (windows.kind != wine.kind || windows.name != wine.name) found = begin;
        });
    }
    return found;
}

// The line that makes the readers find a key of a section in different
// places, `at` being the earlier line either found it on: that line when
// they read it differently, else a line between the section's header and it
// that ends the section for one of them only.
template <class C>
std::size_t KeyCulprit(View<C> text, std::size_t header_at, std::size_t at) {
    const auto differs = [&text](std::size_t begin, std::size_t end, bool headers_only) {
        const Line<C> windows = Classify<C>(text, begin, end, Reader::kWindows);
        const Line<C> wine = Classify<C>(text, begin, end, Reader::kWine);
        if (headers_only)
            return (windows.kind == LineKind::kSection) != (wine.kind == LineKind::kSection);
        return windows.kind != wine.kind || windows.name != wine.name;
    };
    bool culprit = false;
    NextLine<C>(text, at,
                [&](std::size_t begin, std::size_t end) { culprit = differs(begin, end, false); });
    std::size_t pos = NextLine<C>(text, header_at, [](std::size_t, std::size_t) {});
    while (!culprit && pos < at) {
        const std::size_t line = pos;
        pos = NextLine<C>(text, pos, [&](std::size_t begin, std::size_t end) {
            culprit = differs(begin, end, true);
        });
        if (culprit) return line;
    }
    return at;
}

// Throws, naming the line, when Wine's reader would find one of the sections
// or keys somewhere else than Windows' reader does, or would not see a new
// key inside its section: the note manager running on one of them would
// never read that value.
template <class C>
void CheckReadersAgree(View<C> text, std::size_t wine_start,
                       const std::vector<SectionEdit<C>>& windows,
                       std::vector<SectionEdit<C>> wine) {
    Locate(text, wine_start, wine, Reader::kWine);
    const auto refuse = [&text](std::size_t at) {
        throw ContentError(LineReport<C>(text, at) + " is read differently by Windows and by Wine");
    };
    // Where one reader finds it and the other does not, that line; else the earlier.
    const auto first_of = [](bool a_found, std::size_t a, bool b_found, std::size_t b) {
        return !a_found ? b : !b_found ? a : std::min(a, b);
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const SectionEdit<C>& a = windows[i];
        const SectionEdit<C>& b = wine[i];
        if (a.found != b.found || a.header_at != b.header_at) {
            const std::size_t at = first_of(a.found, a.header_at, b.found, b.header_at);
            // The section Windows finds is named otherwise for Wine.
            if (a.found && at == a.header_at &&
                !EqualFolded<C>(a.found_name, a.name, Reader::kWine))
                throw ContentError(LineReport<C>(text, at) + " differs from \"" + Utf8Of(a.name) +
                                   "\" only in the case of letters outside ASCII, which Windows "
                                   "and Wine match differently");
            refuse(at);
        }
        bool adds_a_key = false;
        for (std::size_t k = 0; k < a.keys.size(); ++k) {
            const KeyEdit<C>& x = a.keys[k];
            const KeyEdit<C>& y = b.keys[k];
            if (x.found != y.found || x.line_at != y.line_at)
                refuse(KeyCulprit<C>(text, a.header_at,
                                     first_of(x.found, x.line_at, y.found, y.line_at)));
            adds_a_key = adds_a_key || !x.found;
        }
        if (a.found && adds_a_key && a.insert_at != b.insert_at)
            refuse(FirstLineReadDifferently<C>(text, std::min(a.insert_at, b.insert_at)));
    }
}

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

bool MayReadDifferently16(std::string_view bytes) {
    const auto odd = [](std::uint16_t c) {
        return static_cast<unsigned char>((c == u'\f') | (c == u'\x1A') | (c == 0) | (c >= 0x80));
    };
    const auto unit = [&bytes](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; i + 2 * kBlock <= bytes.size(); i += 2 * kBlock) {
        unsigned char any = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            any = static_cast<unsigned char>(any | odd(unit(i + 2 * k)));
        if (any != 0) return true;
    }
    for (; i + 2 <= bytes.size(); i += 2) {
        if (odd(unit(i)) != 0) return true;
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

// The edits as they were before Locate, made only when the readers are
// compared: a copy kept in case would double what an import holds.
template <class C>
std::vector<SectionEdit<C>> Unlocated(const std::vector<SectionEdit<C>>& sections) {
    std::vector<SectionEdit<C>> out;
    out.reserve(sections.size());
    for (const auto& s : sections) {
        SectionEdit<C>& section = out.emplace_back();
        section.name = s.name;
        for (const auto& k : s.keys) {
            KeyEdit<C>& key = section.keys.emplace_back();
            key.key = k.key;
            key.value = k.value;
        }
    }
    return out;
}

template <class C>
Spliced<C> ApplyEdits(View<C> text, std::size_t start, std::size_t wine_start,
                      std::vector<SectionEdit<C>>& sections) {
    bool odd_header = false;
    Locate(text, start, sections, Reader::kWindows, &odd_header);
    if (odd_header || MayReadDifferently<C>(text.substr(start)) || wine_start != start)
        CheckReadersAgree(text, wine_start, sections, Unlocated(sections));
    std::vector<Splice> splices;
    std::vector<Str<C>> pieces;
    for (const auto& s : sections) {
        for (const auto& edit : s.keys) {
            if (!edit.found) continue;
            pieces.push_back((edit.has_equals ? Str<C>() : Str<C>(1, C('='))) + edit.value);
            splices.push_back(
                {edit.value_begin, edit.value_end - edit.value_begin, pieces.size() - 1});
        }
    }

    const Str<C> eol = FirstLineBreak<C>(text.substr(start));
    const auto key_lines = [&eol](const SectionEdit<C>& s, bool leading_break) {
        Str<C> out;
        for (const auto& edit : s.keys) {
            if (edit.found) continue;
            if (leading_break) out += eol;
            out += edit.key + C('=') + edit.value;
            if (!leading_break) out += eol;
        }
        return out;
    };
    Str<C> appended;
    for (const auto& s : sections) {
        if (s.found) {
            // Nothing to add is no piece: an import of many notes that all
            // have the key would otherwise hold as many empty ones.
            Str<C> added = key_lines(s, true);
            if (added.empty()) continue;
            pieces.push_back(std::move(added));
            splices.push_back({s.insert_at, 0, pieces.size() - 1});
        } else {
            appended += C('[') + s.name + C(']') + eol + key_lines(s, false);
        }
    }
    if (!appended.empty()) {
        if (text.size() > start && !IsBreak(text.back())) appended.insert(0, eol);
        pieces.push_back(appended);
        splices.push_back({text.size(), 0, pieces.size() - 1});
    }

    // Value replacements were recorded first, so at equal positions they
    // still come before the keys added behind their line.
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.at < b.at; });
    return {std::move(splices), std::move(pieces)};
}

template <class C>
std::basic_string_view<C> TrimmedName(const Str<C>& name) {
    return Trim(std::basic_string_view<C>(name));
}

// Two names of the edits that Windows takes for one and Wine for two.
template <class C>
void CheckSameForBoth(View<C> earlier, View<C> later) {
    if (!EqualFolded<C>(earlier, later, Reader::kWine))
        throw Error("\"" + Utf8Of(earlier) + "\" and \"" + Utf8Of(later) +
                    "\" differ only in the case of letters outside ASCII, which Windows and Wine "
                    "match differently");
}

// Groups the edits by section (folded), later values of a key replacing
// earlier ones; `where`, if given, gets each edit's section and key index.
template <class C, class Convert>
std::vector<SectionEdit<C>> Group(
    const std::vector<ProfileEdit>& edits, Convert&& convert,
    std::vector<std::pair<std::size_t, std::size_t>>* where = nullptr) {
    std::vector<SectionEdit<C>> sections;
    sections.reserve(edits.size());
    auto index = MakeFoldedIndex<C, Str<C>>(Reader::kWindows);
    for (const auto& e : edits) {
        const Str<C> section_text = convert(e.section);
        const Str<C> key_text = convert(e.key);
        const Str<C> section(TrimmedName(section_text));
        const Str<C> key(TrimmedName(key_text));
        const auto [it, added] = index.emplace(section, sections.size());
        if (added) sections.push_back({section, {}});
        CheckSameForBoth<C>(sections[it->second].name, section);
        auto& keys = sections[it->second].keys;
        const auto same = std::find_if(keys.begin(), keys.end(), [&](const KeyEdit<C>& k) {
            return EqualFolded<C>(k.key, key);
        });
        if (same != keys.end()) CheckSameForBoth<C>(same->key, key);
        if (where != nullptr)
            where->emplace_back(it->second, static_cast<std::size_t>(same - keys.begin()));
        if (same != keys.end()) {
            same->value = convert(e.value);
        } else {
            keys.push_back({key, convert(e.value)});
        }
    }
    return sections;
}

}  // namespace

std::string Printable(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\0') {
            out += "\\0";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\v') {
            out += "\\v";
        } else if (c == '\f') {
            out += "\\f";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Why a value cannot be stored, or nullopt. Both readers drop blanks around
// a value, Wine more of them (see IsValueBlank).
std::optional<std::string> ValueProblem(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) return "it contains a line break";
    if (value.find('\0') != std::string_view::npos) return "it contains a NUL character";
    std::string_view trimmed = value;
    while (!trimmed.empty() && IsValueBlank(trimmed.front(), Reader::kWindows))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsValueBlank(trimmed.back(), Reader::kWindows))
        trimmed.remove_suffix(1);
    if (!trimmed.empty() &&
        (IsBlank(trimmed.front(), Reader::kWine) || IsBlank(trimmed.back(), Reader::kWine)))
        return "it starts or ends with a control character that Windows and Wine read differently";
    return std::nullopt;
}

void CheckEdits(const std::vector<ProfileEdit>& edits) {
    for (const auto& e : edits) {
        for (const auto& [text, is_section] :
             {std::pair{&e.section, true}, std::pair{&e.key, false}}) {
            if (const auto problem = NameProblem(*text, is_section))
                throw Error("\"" + Printable(*text) + "\" cannot be stored: " + *problem);
        }
        if (const auto problem = ValueProblem(e.value))
            throw Error("the value \"" + Printable(e.value) + "\" cannot be stored: " + *problem);
    }
}

bool StartsWithUtf16Mark(std::string_view file) {
    return file.size() >= 2 && file[0] == '\xFF' && file[1] == '\xFE';
}

// The file's characters, the mark first; an odd final byte is none.
Le16 Utf16Text(std::string_view file) { return {file.data(), file.size() / 2}; }

std::string EncodeUtf16(std::u16string_view text) {
    std::string out(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

template <class C, class ToUtf8>
std::vector<ProfileSection> Read(View<C> text, std::size_t start, ToUtf8&& to_utf8) {
    std::vector<ProfileSection> sections;
    ForEachLine<C>(text, start, [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end);
        if (line.kind == LineKind::kSection) {
            sections.push_back({to_utf8(line.name), {}});
        } else if (line.kind == LineKind::kKey && !sections.empty()) {
            const auto value = text.substr(line.value_begin, line.value_end - line.value_begin);
            sections.back().entries.emplace_back(to_utf8(line.name), to_utf8(value));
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

// Calls visit(name, value) for the first section of each name, value being
// nullptr when it has no such key.
template <class C, class Visit>
void SectionsWithKey(View<C> text, std::size_t start, View<C> key, Visit&& visit) {
    std::size_t brackets = 0;
    for (std::size_t at = start; at < text.size(); ++brackets, ++at) {
        at = text.find(C('['), at);
        if (at == View<C>::npos) break;
    }
    SeenNames<C> seen(text, brackets);
    // A section is known to be the first of its name only at the next
    // header: by then the lookup's slot is in the cache.
    bool in_section = false;
    bool has_value = false;
    View<C> name, value;
    std::size_t header_at = 0;
    std::uint64_t hash = 0;
    const auto flush = [&] {
        if (in_section && seen.Add(name, header_at, hash))
            visit(name, has_value ? &value : nullptr);
    };
    ForEachLine<C>(text, start, [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end);
        if (line.kind == LineKind::kSection) {
            flush();
            in_section = true;
            name = line.name;
            header_at = begin;
            hash = seen.Hash(name);
            seen.Prefetch(hash);
            has_value = false;
        } else if (in_section && line.kind == LineKind::kKey && !has_value &&
                   EqualFolded<C>(line.name, key)) {
            has_value = true;
            value = text.substr(line.value_begin, line.value_end - line.value_begin);
        }
    });
    flush();
}

}  // namespace

std::string FormatStructValue(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2 + 2);
    unsigned sum = 0;
    for (const auto b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
        sum += b;
    }
    text += kHex[(sum >> 4) & 0xF];
    text += kHex[sum & 0xF];
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseStructValue(std::string_view text, std::size_t size) {
    if (text.size() != size * 2 + 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        if (i < size * 2) sum += bytes.back();
    }
    const std::uint8_t checksum = bytes.back();
    bytes.pop_back();
    if ((sum & 0xFF) != checksum) return std::nullopt;
    return bytes;
}

std::optional<std::string> NameProblem(std::string_view name, bool is_section) {
    if (name.find_first_of("\r\n") != std::string_view::npos) return "it contains a line break";
    if (name.find('\0') != std::string_view::npos) return "it contains a NUL character";
    if (is_section && name.find(']') != std::string_view::npos)
        return "it contains \"]\", which ends a section name";
    const std::string_view trimmed = Trim(name);
    if (is_section && trimmed.empty())
        return "it is blank, and Wine cannot read a section without a name";
    // Windows drops only the spaces of the name it is given, and looks for
    // the rest, which no name in the file can match: a reader drops a tab or
    // vertical tab at either end of the name it reads. Wine drops them from
    // both, and so finds another section.
    std::string_view spaced = name;
    while (!spaced.empty() && spaced.front() == ' ') spaced.remove_prefix(1);
    while (!spaced.empty() && spaced.back() == ' ') spaced.remove_suffix(1);
    if (spaced.size() != trimmed.size() ||
        (!trimmed.empty() &&
         (IsBlank(trimmed.front(), Reader::kWine) || IsBlank(trimmed.back(), Reader::kWine))))
        return "it starts or ends with a tab or a control character, which Windows keeps in the "
               "name it looks for and Wine drops";
    return std::nullopt;
}

NewContent NewContent::Whole(std::string bytes) {
    NewContent content;
    content.owned.push_back(std::move(bytes));
    content.chunks.push_back(content.owned.back());
    return content;
}

std::string NewContent::Join() const {
    std::string out;
    out.reserve(size());
    for (const auto chunk : chunks) out += chunk;
    return out;
}

std::size_t NewContent::size() const {
    std::size_t total = 0;
    for (const auto chunk : chunks) total += chunk.size();
    return total;
}

std::string SetProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits) {
    return SpliceProfileValues(file, edits).Join();
}

namespace {

std::u16string WideName(const std::string& s) {
    auto wide = Utf8ToUtf16(s);
    if (!wide) throw Error("\"" + s + "\" is not valid UTF-8");
    return *wide;
}

std::string NarrowName(const std::string& s) {
    // The platform would store such a text in the machine's code page, or
    // as '?': another machine would read a different name.
    if (!IsAscii(s))
        throw Error("\"" + s +
                    "\" has characters outside ASCII, which an 8-bit file cannot hold faithfully");
    return s;
}

// What Locate found, edit by edit.
template <class C, class ToUtf8>
std::vector<ProfileLookup> Found(View<C> text, const std::vector<SectionEdit<C>>& sections,
                                 const std::vector<std::pair<std::size_t, std::size_t>>& where,
                                 ToUtf8&& to_utf8) {
    std::vector<ProfileLookup> found;
    found.reserve(where.size());
    for (const auto& [s, k] : where) {
        const auto& key = sections[s].keys[k];
        found.push_back(
            {sections[s].found, key.found ? std::optional<std::string>(to_utf8(text.substr(
                                                key.value_begin, key.value_end - key.value_begin)))
                                          : std::nullopt});
    }
    return found;
}

}  // namespace

std::string NameKey(std::string_view name) {
    std::string key(Trim(name));
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return Fold(c); });
    return key;
}

bool IsUtf16Profile(std::string_view file) { return StartsWithUtf16Mark(file); }

bool IsAscii(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::vector<ProfileLookup> LookUpProfileValues(std::string_view file,
                                               const std::vector<ProfileEdit>& edits) {
    std::vector<std::pair<std::size_t, std::size_t>> where;
    if (StartsWithUtf16Mark(file)) {
        const Le16 text = Utf16Text(file);
        auto sections = Group<char16_t>(edits, WideName, &where);
        Locate<char16_t>(text, 1, sections);
        return Found<char16_t>(text, sections, where, [](const Le16& v) { return Utf8Of(v); });
    }
    auto sections = Group<char>(edits, NarrowName, &where);
    Locate<char>(file, 0, sections);
    return Found<char>(file, sections, where, [](std::string_view v) { return Utf8Of(v); });
}

NewContent SpliceProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits,
                               std::vector<ProfileLookup>* found) {
    CheckEdits(edits);
    // Windows reads such a file as 8-bit text, Wine as UTF-16: whatever is
    // written, one of them reads something else.
    if (file.starts_with("\xFE\xFF"))
        throw ContentError("is UTF-16 big-endian text, which Windows and Wine read differently");
    std::vector<std::pair<std::size_t, std::size_t>> where;
    NewContent content;
    if (StartsWithUtf16Mark(file)) {
        // The decoded text is only read: the new content is made of runs of
        // the old bytes and the encoded new pieces, so that a write holds the
        // file twice at most (its bytes and their decoding).
        const Le16 text = Utf16Text(file);
        auto sections = Group<char16_t>(edits, WideName, &where);
        const Spliced<char16_t> spliced = ApplyEdits<char16_t>(text, 1, 1, sections);
        if (found)
            *found =
                Found<char16_t>(text, sections, where, [](const Le16& v) { return Utf8Of(v); });
        for (const auto& piece : spliced.pieces) content.owned.push_back(EncodeUtf16(piece));
        EmitSpliced(
            text.size(), spliced.splices,
            [&](std::size_t begin, std::size_t end) {
                content.chunks.push_back(file.substr(2 * begin, 2 * (end - begin)));
            },
            [&](std::size_t piece) { content.chunks.push_back(content.owned[piece]); });
        // An odd final byte is not part of any character; keep it where it was.
        if (file.size() % 2 != 0) content.chunks.push_back(file.substr(file.size() - 1));
        return content;
    }
    // Windows takes a UTF-8 mark for text of the first line; Wine skips it.
    const std::size_t wine_start = file.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    auto sections = Group<char>(edits, NarrowName, &where);
    Spliced<char> spliced = ApplyEdits<char>(file, 0, wine_start, sections);
    if (found)
        *found = Found<char>(file, sections, where, [](std::string_view v) { return Utf8Of(v); });
    // Moving the vector keeps each string where it is, so views into them stay good.
    content.owned = std::move(spliced.pieces);
    EmitSpliced(
        file.size(), spliced.splices,
        [&](std::size_t begin, std::size_t end) {
            content.chunks.push_back(file.substr(begin, end - begin));
        },
        [&](std::size_t piece) { content.chunks.push_back(content.owned[piece]); });
    return content;
}

std::vector<ProfileSection> ReadProfile(std::string_view file) {
    if (StartsWithUtf16Mark(file)) {
        const Le16 text = Utf16Text(file);
        return Read<char16_t>(text, 1, [](const Le16& s) { return Utf8Of(s); });
    }
    return Read<char>(file, 0, [](std::string_view s) { return std::string(s); });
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
    if (StartsWithUtf16Mark(file)) {
        const Le16 text = Utf16Text(file);
        const std::u16string wide_key = WideName(std::string(Trim(key)));
        std::string name_text, value_text;
        SectionsWithKey<char16_t>(text, 1, wide_key, [&](const Le16& name, const Le16* value) {
            name_text = Utf8Of(name);
            if (value) value_text = Utf8Of(*value);
            visit(name_text, value ? std::optional<std::string_view>(value_text) : std::nullopt);
        });
        return;
    }
    SectionsWithKey<char>(file, 0, Trim(key),
                          [&](std::string_view name, const std::string_view* value) {
                              visit(name, value ? std::optional(*value) : std::nullopt);
                          });
}

std::optional<std::string> EncodingProblem(std::string_view file, const std::string& name) {
    try {
        if (StartsWithUtf16Mark(file)) {
            WideName(name);
        } else {
            NarrowName(name);
        }
    } catch (const Error& e) {
        return e.what();
    }
    return std::nullopt;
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
