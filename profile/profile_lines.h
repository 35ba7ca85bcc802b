#pragma once

// Inside the writer only: a profile file's lines as the platform's readers
// see them, and names compared as they compare them. Templates over the
// code unit (see profile_encoding.h).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "case_fold.h"
#include "profile_encoding.h"

namespace brimtick {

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
    // ASCII, which both fold alike, without a call: every name passes here.
    if (c >= 0x80 && reader == Reader::kWindows) return FoldCase(c);
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Fold for eight 8-bit units at once: ASCII letters to lowercase, every
// other byte as it is.
inline std::uint64_t FoldAscii8(std::uint64_t w) {
    const std::uint64_t low7 = w & 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t from_a = low7 + 0x3F3F3F3F3F3F3F3Full;  // high bit: at least 'A'
    const std::uint64_t past_z = low7 + 0x2525252525252525ull;  // high bit: past 'Z'
    const std::uint64_t upper = from_a & ~past_z & ~w & 0x8080808080808080ull;
    return w | (upper >> 2);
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
    // The folded units go eight bytes to a word, and only words are mixed
    // in: a multiplication per unit would be most of a header's cost. The
    // product's high bits are folded down after each word: rotated down
    // instead, they could be cancelled by the next word, and names that
    // differ only in their last digits ("note-0012345") shared hashes.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    const auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * 0x9FB21C651E98DF25ull;
        h ^= h >> 29;
    };
    std::size_t i = 0;
    if constexpr (sizeof(C) == 1) {
        for (; i + 8 <= text.size(); i += 8) mix(FoldAscii8(word::Load(text.data() + i)));
    }
    std::uint64_t w = 0;
    for (std::size_t in_word = 0; i < text.size(); ++i) {
        using Unit = std::make_unsigned_t<C>;
        w = (w << (8 * sizeof(C))) | static_cast<Unit>(Fold(text[i], reader));
        if (++in_word == 8 / sizeof(C)) {
            mix(w);
            w = 0;
            in_word = 0;
        }
    }
    mix(w);
    // The tables take slots from the high bits and tags from the low ones.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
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

// Where the next line starts, after the break at `end` (CRLF, LF or CR).
template <class C>
std::size_t AfterBreak(View<C> text, std::size_t end) {
    if (end < text.size() && text[end] == C('\r') && end + 1 < text.size() &&
        text[end + 1] == C('\n'))
        ++end;
    return end + 1;
}

// Where the next line from `pos` on starts that Windows' or Wine's reader
// (`reader`) may take for a section header: its first unit other than a
// blank is '['. npos when none is left. `start` is where the text's first
// line starts. Lines between are no header for that reader: a large file
// is crossed at memchr's speed.
template <class C>
std::size_t NextHeaderLine(View<C> text, std::size_t start, std::size_t pos, Reader reader) {
    for (;;) {
        const std::size_t at = text.find(C('['), pos);
        if (at == View<C>::npos) return at;
        std::size_t line_start = at;
        while (line_start > start && IsBlank(text[line_start - 1], reader)) --line_start;
        if (line_start == start || IsBreak(text[line_start - 1])) return line_start;
        pos = at + 1;
    }
}

// Calls visit(begin, end) for every line from `start` on, `end` being where
// its line break starts; CRLF, LF and CR all end a line.
template <class C, class Visit>
std::size_t NextLine(View<C> text, std::size_t pos, Visit&& visit) {
    const std::size_t end = LineEnd(text, pos);
    visit(pos, end);
    return AfterBreak<C>(text, end);
}

template <class C, class Visit>
void ForEachLine(View<C> text, std::size_t start, Visit&& visit) {
    for (std::size_t pos = start; pos < text.size();) pos = NextLine<C>(text, pos, visit);
}

template <class C>
Str<C> FirstLineBreak(View<C> text) {
    const std::size_t at = LineEnd(text, 0);
    if (at == text.size()) return {C('\r'), C('\n')};
    if (text[at] == C('\r') && at + 1 < text.size() && text[at + 1] == C('\n'))
        return {C('\r'), C('\n')};
    return {text[at]};
}

}  // namespace brimtick
