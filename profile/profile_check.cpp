#include "profile_check.h"

#include <algorithm>
#include <string>

#include "error.h"
#include "profile_names.h"

namespace brimtick {

namespace {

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

// Throws, naming the line, when the readers' findings differ.
template <class C>
void CompareReaders(View<C> text, std::size_t wine_start, const SectionEdits<C>& windows,
                    SectionEdits<C> wine) {
    Locate<C>(text, wine_start, wine, Reader::kWine);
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
                !EqualFolded<C>(Classify<C>(text, at, LineEnd(text, at), Reader::kWindows).name,
                                a.name, Reader::kWine))
                throw ContentError(LineReport<C>(text, at) + " differs from " +
                                   QuotedId(Utf8Of(a.name)) +
                                   " only in the case of letters outside ASCII, which Windows "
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

}  // namespace

template <class C>
SectionEdits<C> Unlocated(const SectionEdits<C>& sections) {
    SectionEdits<C> out;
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
void CheckReadersAgree(View<C> text, std::size_t start, std::size_t wine_start,
                       const SectionEdits<C>& sections, bool may_differ) {
    if (may_differ || wine_start != start)
        CompareReaders(text, wine_start, sections, Unlocated(sections));
}

template SectionEdits<char> Unlocated(const SectionEdits<char>&);
template SectionEdits<char16_t> Unlocated(const SectionEdits<char16_t>&);
template void CheckReadersAgree<char>(View<char>, std::size_t, std::size_t,
                                      const SectionEdits<char>&, bool);
template void CheckReadersAgree<char16_t>(View<char16_t>, std::size_t, std::size_t,
                                          const SectionEdits<char16_t>&, bool);

}  // namespace brimtick
