#include "profile_splice.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "code_page.h"
#include "error.h"
#include "pages.h"
#include "profile_check.h"
#include "profile_names.h"
#include "profile_pieces.h"
#include "utf.h"

namespace brimtick {

namespace {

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

// What the splices need to know of the whole text besides the sections.
template <class C>
struct TextFacts {
    std::size_t units = 0;     // the text's length
    bool needs_break = false;  // text after the mark that does not end in a line break
    Str<C> eol;                // new lines end as its first line does
};

template <class C>
TextFacts<C> FactsOf(View<C> text, std::size_t start) {
    return {text.size(), text.size() > start && !IsBreak(text.back()),
            FirstLineBreak<C>(text.substr(start))};
}

template <class C>
Spliced<C> MakeSplices(SectionEdits<C>& sections, const TextFacts<C>& facts);

template <class C>
Spliced<C> ApplyEdits(View<C> text, std::size_t start, std::size_t wine_start,
                      SectionEdits<C>& sections) {
    bool odd_header = false;
    Locate<C>(text, start, sections, Reader::kWindows, &odd_header);
    CheckReadersAgree<C>(text, start, wine_start, sections, odd_header);
    return MakeSplices<C>(sections, FactsOf<C>(text, start));
}

// The lines that add the keys a section lacks, each after a line break
// (`leading_break`, behind its last key line) or before one (a new
// section), put after `out`.
template <class C>
void AppendKeyLines(const SectionEdit<C>& s, const Str<C>& eol, bool leading_break, Str<C>& out) {
    for (const auto& edit : s.keys) {
        if (edit.found) continue;
        if (leading_break) out += eol;
        out += edit.key.str();
        out += C('=');
        edit.value.AppendTo(out);
        if (!leading_break) out += eol;
    }
}

// The splices of a section found in the file, each as put(at, erase, text):
// its values replaced, then the keys it lacks added behind its last key
// line. The text is made in `scratch`, valid during the call only: an import
// splices thousands of sections, each a block of its own otherwise.
template <class C, class Put>
void SectionSplices(const SectionEdit<C>& s, const Str<C>& eol, Str<C>& scratch, Put&& put) {
    for (const auto& edit : s.keys) {
        if (!edit.found) continue;
        scratch.clear();
        if (!edit.has_equals) scratch += C('=');
        edit.value.AppendTo(scratch);
        put(edit.value_begin, edit.value_end - edit.value_begin, std::as_const(scratch));
    }
    // Nothing to add is no piece: an import of many notes that all have the
    // key would otherwise hold as many empty ones.
    scratch.clear();
    AppendKeyLines(s, eol, true, scratch);
    if (!scratch.empty()) put(s.insert_at, std::size_t{0}, std::as_const(scratch));
}

template <class C>
void AddSectionSplices(const SectionEdit<C>& s, const Str<C>& eol, Spliced<C>& out) {
    Str<C> scratch;
    SectionSplices<C>(s, eol, scratch,
                      [&out](std::size_t at, std::size_t erase, const Str<C>& text) {
                          out.pieces.push_back(text);
                          out.splices.push_back({at, erase, out.pieces.size() - 1});
                      });
}

// A section the file lacks, as added at its end, put after `out`.
template <class C>
void AppendSection(const SectionEdit<C>& s, const Str<C>& eol, Str<C>& out) {
    out += C('[');
    out += s.name;
    out += C(']');
    out += eol;
    AppendKeyLines(s, eol, false, out);
}

// The sections the file lacks, which `missing(each)` hands to each(section)
// in order, as added at its end: emit(text) for each stretch of them, in
// order. An import of notes the file lacks adds thousands of sections,
// which need not be one string.
template <class C, class Missing, class Emit>
void AppendedSections(Missing&& missing, const TextFacts<C>& facts, Emit&& emit) {
    constexpr std::size_t kStretch = 16 * 1024;
    Str<C> appended;
    bool first = true;
    missing([&](const SectionEdit<C>& section) {
        if (std::exchange(first, false) && facts.needs_break) appended += facts.eol;
        AppendSection(section, facts.eol, appended);
        if (appended.size() >= kStretch) {
            emit(std::as_const(appended));
            appended.clear();
        }
    });
    if (!appended.empty()) emit(std::as_const(appended));
}

// The sections held that the file lacks, as AppendedSections takes them.
template <class C>
auto MissingOf(const SectionEdits<C>& sections) {
    return [&sections](auto&& each) {
        for (const auto& s : sections) {
            if (!s.found) each(s);
        }
    };
}

// In file order. A value replaced comes before keys added behind its line,
// at the same position: each section's splices are made in that order.
template <class C>
void SortSplices(Spliced<C>& spliced) {
    std::stable_sort(spliced.splices.begin(), spliced.splices.end(),
                     [](const Splice& a, const Splice& b) { return a.at < b.at; });
}

template <class C>
Spliced<C> MakeSplices(SectionEdits<C>& sections, const TextFacts<C>& facts) {
    // As many pieces as there are found keys and found sections that get a
    // key, and one at the end: an import of many notes holds no vector
    // grown to twice its size.
    std::size_t most = 1;
    for (const auto& s : sections) {
        bool adds = false;
        for (const auto& edit : s.keys) {
            most += edit.found ? 1 : 0;
            adds = adds || !edit.found;
        }
        most += s.found && adds ? 1 : 0;
    }
    Spliced<C> spliced;
    spliced.splices.reserve(most);
    spliced.pieces.reserve(most);
    for (auto& s : sections) {
        if (s.found) AddSectionSplices<C>(s, facts.eol, spliced);
    }
    Str<C> appended;
    AppendedSections<C>(MissingOf<C>(sections), facts,
                        [&appended](const Str<C>& stretch) { appended += stretch; });
    if (!appended.empty()) {
        spliced.pieces.push_back(std::move(appended));
        spliced.splices.push_back({facts.units, 0, spliced.pieces.size() - 1});
    }
    SortSplices(spliced);
    return spliced;
}

template <class C>
std::basic_string_view<C> TrimmedName(const Str<C>& name) {
    return Trim(std::basic_string_view<C>(name));
}

// Two names of the edits that Windows takes for one and Wine for two.
template <class C>
void CheckSameForBoth(View<C> earlier, View<C> later) {
    if (!EqualFolded<C>(earlier, later, Reader::kWine))
        throw Error(QuotedId(Utf8Of(earlier)) + " and " + QuotedId(Utf8Of(later)) +
                    " differ only in the case of letters outside ASCII, which Windows and Wine "
                    "match differently");
}

// Each edit in order, as held or as made: `each(edit)`.
template <class Each>
void ForEachEdit(const std::vector<ProfileEdit>& edits, Each&& each) {
    for (const auto& e : edits) each(e);
}
template <class Each>
void ForEachEdit(const MadeEdits& edits, Each&& each) {
    ProfileEdit made;
    for (std::size_t i = 0; i < edits.count; ++i) {
        edits.make(i, made);
        each(std::as_const(made));
    }
}
inline std::size_t EditCount(const std::vector<ProfileEdit>& edits) { return edits.size(); }
inline std::size_t EditCount(const MadeEdits& edits) { return edits.count; }

// Groups the edits by section (folded), later values of a key replacing
// earlier ones; `where`, if given, gets each edit's section and key index.
template <class C, class Edits>
SectionEdits<C> Group(const Edits& edits, std::vector<std::pair<std::size_t, std::size_t>>* where) {
    const std::size_t count = EditCount(edits);
    SectionEdits<C> sections;
    sections.reserve(count);
    MakePages(sections.data(), count * sizeof(SectionEdit<C>));
    SoughtNames<C, NameInSections<C>> index(NameInSections<C>{&sections}, Reader::kWindows, count);
    if (where != nullptr) {
        where->reserve(where->size() + count);
        MakePages(where->data() + where->size(), count * sizeof(where->front()));
    }
    // Edits of many notes name the same key: converted once.
    std::optional<std::string> key_given;
    SharedName<C> key;
    ForEachEdit(edits, [&](const ProfileEdit& e) {
        if (key_given != e.key) {
            key = SharedName<C>(Str<C>(TrimmedName(TextIn<C>(e.key))));
            key_given = e.key;
        }
        Str<C> section(TrimmedName(TextIn<C>(e.section)));
        const std::size_t at = index.FindOrAdd(View<C>(section), sections.size());
        if (at == sections.size()) {
            sections.push_back({std::move(section), {}});
        } else {
            CheckSameForBoth<C>(sections[at].name, section);
        }
        auto& keys = sections[at].keys;
        const auto same = std::find_if(keys.begin(), keys.end(), [&](const KeyEdit<C>& k) {
            return EqualFolded<C>(k.key, key);
        });
        if (same != keys.end()) CheckSameForBoth<C>(same->key, key);
        if (where != nullptr)
            where->emplace_back(at, static_cast<std::size_t>(same - keys.begin()));
        if (same != keys.end()) {
            same->value.SetUtf8(e.value);
        } else {
            KeyEdit<C>& added = keys.emplace_back();
            added.key = key;
            added.value.SetUtf8(e.value);
        }
    });
    return sections;
}

// Refuses an edit that cannot be stored; returns whether every name and
// value is ASCII, from the same pass, which made edits are made for.
template <class Edits>
bool CheckEdits(const Edits& edits) {
    // Edits of many notes name the same key: it is checked once.
    std::optional<std::string> key_checked;
    bool ascii = true;
    ForEachEdit(edits, [&](const ProfileEdit& e) {
        for (const auto& [text, is_section] :
             {std::pair{&e.section, true}, std::pair{&e.key, false}}) {
            if (!is_section && key_checked == e.key) continue;
            if (const auto problem = NameProblem(*text, is_section))
                throw Error(QuotedId(*text) + " cannot be stored: " + *problem);
        }
        if (key_checked != e.key) key_checked = e.key;
        if (const auto problem = ValueProblem(e.value))
            throw Error("the value " + QuotedId(e.value) + " cannot be stored: " + *problem);
        ascii = ascii && IsAscii(e.section) && IsAscii(e.key) && IsAscii(e.value);
    });
    return ascii;
}

// What Locate found, edit by edit.
template <class C>
std::vector<ProfileLookup> Found(const SectionEdits<C>& sections,
                                 const std::vector<std::pair<std::size_t, std::size_t>>& where) {
    std::vector<ProfileLookup> found;
    found.reserve(where.size());
    for (const auto& [s, k] : where) {
        const auto& key = sections[s].keys[k];
        found.push_back(
            {sections[s].found, key.found ? std::optional(key.found_value->Utf8()) : std::nullopt});
    }
    return found;
}

// The content of splices in text of `units` units, in a file of `bytes`;
// units npos: the text after the last splice was not read, and goes as it is.
template <class C>
NewContent Emitted(Spliced<C>& spliced, std::size_t units, std::uint64_t bytes) {
    constexpr std::size_t kUnread = static_cast<std::size_t>(-1);
    NewContent content;
    EmitSpliced(
        units, spliced.splices,
        [&](std::size_t begin, std::size_t end) {
            content.AddOld(sizeof(C) * begin,
                           end == kUnread ? NewContent::kToTheEnd : sizeof(C) * end);
        },
        [&](std::size_t piece) { content.AddNew(Encoded(std::move(spliced.pieces[piece]))); });
    // An odd final byte of UTF-16 text is not part of any character; keep it where it was.
    if (units != kUnread) content.AddOld(sizeof(C) * units, bytes);
    return content;
}

// Windows takes a UTF-8 mark for text of the first line; Wine skips it.
template <class C>
std::size_t WineStart(View<C> text, std::size_t start) {
    if constexpr (std::is_same_v<C, char>) {
        if (text.starts_with("\xEF\xBB\xBF")) return 3;
    }
    return start;
}

// Whether 8-bit text is read through the code page to find these names as
// Windows finds them: a name outside ASCII is compared as in UTF-16 text,
// and so is an ASCII one where the code page folds a character of the file
// to ASCII. Other 8-bit text is read byte by byte, which finds the same.
bool ThroughCodePage(std::string_view file, const std::vector<ProfileEdit>& edits) {
    if (StartsWithUtf16Mark(file)) return false;
    const bool ascii = std::all_of(edits.begin(), edits.end(), [](const ProfileEdit& e) {
        return IsAscii(e.section) && IsAscii(e.key) && IsAscii(e.value);
    });
    // Wine reads a file with a UTF-8 mark as UTF-8: ASCII names are found
    // byte by byte there, and others are refused.
    if (ascii && file.starts_with("\xEF\xBB\xBF")) return false;
    return !ascii || HasCharsFoldingToAscii(file);
}

// Why a name or value cannot be found as given in 8-bit text of the
// reader's code page; nullopt when it can.
std::optional<std::string> CodePageProblem(std::string_view file, const std::string& text) {
    if (IsAscii(text)) return std::nullopt;
    const auto wide = Utf8ToUtf16(text);
    if (!wide) return QuotedId(text) + " is not valid UTF-8";
    // Wine reads such a file as UTF-8, Windows in its code page.
    if (file.starts_with("\xEF\xBB\xBF"))
        return QuotedId(text) +
               " has characters outside ASCII, and the file starts with a UTF-8 mark, which "
               "Wine reads as UTF-8 and Windows does not";
    try {
        const CodePage& page = CodePageOfReader();
        if (!page.Encode(*wide))
            return QuotedId(text) + " has characters that code page " +
                   std::to_string(page.number()) +
                   " does not have, which Windows would write as \"?\"";
    } catch (const Error& e) {
        return QuotedId(text) + " has characters outside ASCII, and " + e.what();
    }
    return std::nullopt;
}

void CheckInCodePage(std::string_view file, const std::vector<ProfileEdit>& edits) {
    for (const auto& e : edits) {
        for (const std::string* text : {&e.section, &e.key, &e.value}) {
            if (const auto problem = CodePageProblem(file, *text)) throw Error(*problem);
        }
    }
}

// The 8-bit text converted as the reader converts it.
struct WideText {
    std::string bytes;
    Le16 text() const { return {bytes.data(), bytes.size() / 2}; }
};

WideText Widen(std::string_view file) { return {Widened(file, CodePageOfReader())}; }

}  // namespace

std::string SetProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits) {
    return SpliceProfileValues(file, edits).Join(file);
}

std::vector<ProfileLookup> LookUpProfileValues(std::string_view file,
                                               const std::vector<ProfileEdit>& edits) {
    const auto look_up = [&edits](auto text, std::size_t start) {
        using C = UnitOf<decltype(text)>;
        std::vector<std::pair<std::size_t, std::size_t>> where;
        auto sections = Group<C>(edits, &where);
        Locate<C>(text, start, sections);
        return Found<C>(sections, where);
    };
    if (ThroughCodePage(file, edits)) {
        CheckInCodePage(file, edits);
        const WideText wide = Widen(file);
        return look_up(wide.text(), 0);
    }
    return WithText(file, look_up);
}

// The edit of 8-bit text made in the text as the reader converts it, and
// spliced into the file's own bytes: every byte outside the changes stays.
NewContent SpliceThroughCodePage(std::string_view file, const std::vector<ProfileEdit>& edits,
                                 std::vector<ProfileLookup>* found) {
    CheckInCodePage(file, edits);
    const WideText wide = Widen(file);
    const Le16 text = wide.text();
    std::vector<std::pair<std::size_t, std::size_t>> where;
    auto sections = Group<char16_t>(edits, &where);
    Spliced<char16_t> spliced = ApplyEdits<char16_t>(text, 0, 0, sections);
    if (found) *found = Found<char16_t>(sections, where);
    const CodePage& page = CodePageOfReader();
    // The file's bytes where the runs of its text kept begin and end.
    std::vector<std::size_t> units = {0, text.size()};
    for (const auto& splice : spliced.splices)
        units.insert(units.end(), {splice.at, splice.at + splice.erase});
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    const std::vector<std::size_t> bytes = BytesAtUnits(file, page, units);
    const auto byte_at = [&](std::size_t unit) {
        return bytes[static_cast<std::size_t>(std::lower_bound(units.begin(), units.end(), unit) -
                                              units.begin())];
    };
    std::vector<std::string> encoded;
    encoded.reserve(spliced.pieces.size());
    for (const auto& piece : spliced.pieces) {
        auto bytes_of = page.Encode(piece);
        if (!bytes_of)
            throw Error(QuotedId(Utf16ToUtf8(piece)) + " cannot be written in code page " +
                        std::to_string(page.number()));
        encoded.push_back(std::move(*bytes_of));
    }
    NewContent content;
    EmitSpliced(
        text.size(), spliced.splices,
        [&](std::size_t begin, std::size_t end) { content.AddOld(byte_at(begin), byte_at(end)); },
        [&](std::size_t piece) { content.AddNew(std::move(encoded[piece])); });
    return content;
}

NewContent SpliceProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits,
                               std::vector<ProfileLookup>* found) {
    CheckEdits(edits);
    // Windows reads such a file as 8-bit text, Wine as UTF-16: whatever is
    // written, one of them reads something else.
    if (file.starts_with("\xFE\xFF"))
        throw ContentError("is UTF-16 big-endian text, which Windows and Wine read differently");
    if (ThroughCodePage(file, edits)) return SpliceThroughCodePage(file, edits, found);
    return WithText(file, [&](auto text, std::size_t start) {
        using C = UnitOf<decltype(text)>;
        std::vector<std::pair<std::size_t, std::size_t>> where;
        auto sections = Group<C>(edits, &where);
        Spliced<C> spliced = ApplyEdits<C>(text, start, WineStart<C>(text, start), sections);
        if (found) *found = Found<C>(sections, where);
        // The new content is made of runs of the old bytes and the encoded
        // new pieces: a write holds the file once, and what it adds.
        return Emitted<C>(spliced, text.size(), file.size());
    });
}

namespace {

// What a walk over the text a piece at a time found besides the sections.
template <class C>
struct Walked {
    TextFacts<C> facts;
    std::uint64_t bytes = 0;  // the file's size
};

// Locate over the file's text a piece at a time, from `start` on, the
// sections sought held in `sections` (a store as Locator takes); look(piece,
// from) sees every piece before it is located, and passed(piece, base, open
// section, line ending) after. With `may_stop` it stops once every section
// is found and has ended, with nothing seen that Wine could read otherwise
// (`may_differ`): no later line can change what either reader finds, and
// the rest is copied unread (units npos). The values found are kept only
// with `keep_values`.
template <class C, class Sections, class Look, class Passed>
Walked<C> LocateInPieces(ByteSource& source, std::size_t start, Sections& sections, Reader reader,
                         bool* may_differ, bool may_stop, Look&& look, Passed&& passed,
                         bool keep_values = true) {
    TextPieces<C> pieces(source);
    Locator<C, Sections> locator(sections, reader, may_differ, keep_values);
    Walked<C> walked;
    bool eol_known = false, ends_in_break = false;
    while (pieces.Next()) {
        const View<C> text = pieces.text();
        const std::size_t from = pieces.base() == 0 ? std::min(start, text.size()) : 0;
        look(text, from);
        if (!eol_known && LineEnd(text, from) < text.size()) {
            walked.facts.eol = FirstLineBreak<C>(text.substr(from));
            eol_known = true;
        }
        locator.Feed(text, from, pieces.base());
        if (!text.empty()) ends_in_break = IsBreak(text.back());
        walked.facts.units = pieces.base() + text.size();
        if (pieces.last() && !eol_known) walked.facts.eol = {C('\r'), C('\n')};
        passed(text, pieces.base(), pieces.last() ? nullptr : locator.Open(), walked.facts.eol);
        if (may_stop && eol_known && !pieces.last() && locator.Settled() &&
            (may_differ == nullptr || !*may_differ)) {
            walked.facts.units = static_cast<std::size_t>(-1);
            return walked;
        }
    }
    if (!eol_known) walked.facts.eol = {C('\r'), C('\n')};
    // The text may end at the end of a piece, none of which was the last.
    passed(View<C>(), walked.facts.units, nullptr, walked.facts.eol);
    walked.facts.needs_break = walked.facts.units > start && !ends_in_break;
    walked.bytes = pieces.bytes();
    return walked;
}

// The same for sections all held, which a walk that writes nothing fills.
template <class C, class Look>
Walked<C> LocateInPieces(ByteSource& source, std::size_t start, SectionEdits<C>& sections,
                         Reader reader, bool* may_differ, bool may_stop, Look&& look) {
    HeldSections<C> held(sections, reader);
    return LocateInPieces<C>(source, start, held, reader, may_differ, may_stop, look,
                             [](View<C>, std::size_t, const SectionEdit<C>*, const Str<C>&) {});
}

// The sections sought for made edits where each edit names a section of
// its own, whose index is the edit's: a section is held only from its
// header until its splices are made, and one the file lacks only while it
// is added. An import's thousands of notes then cost the walk a slot in the
// table of names each, where held they would cost a SectionEdit and its
// text. A store of the sections sought, as Locator takes.
template <class C>
class MadeSections {
  public:
    // The sections of `edits` as `reader` matches names: a later edit of
    // a name matched before is never found, as only the first section of a
    // name is read. `ascii`: whether every name and value of the edits is
    // ASCII, as CheckEdits found.
    MadeSections(const MadeEdits& edits, Reader reader, bool ascii)
        : edits_(edits),
          by_name_(NameOf{this}, reader, edits.count),
          found_(edits.count),
          outside_ascii_(!ascii) {
        for (std::size_t i = 0; i < edits.count; ++i)
            single_ = by_name_.FindOrAdd(View<C>(NameOf{this}(i)), i) == i && single_;
    }
    MadeSections(const MadeSections&) = delete;  // the table asks this one for names
    MadeSections& operator=(const MadeSections&) = delete;

    // Whether every edit names a section of its own; else the edits are
    // grouped as held edits are, which refuses what cannot be grouped.
    bool Single() const { return single_; }

    std::optional<std::size_t> Find(View<C> name) const { return by_name_.Find(name); }
    bool Found(std::size_t s) const { return found_[s]; }
    SectionEdit<C>& Open(std::size_t s) {
        found_[s] = true;
        ++found_count_;
        // The sections whose splices were made give their room to new
        // ones: those waiting are moved to the front.
        if (used_ == open_.size() && head_ > 0) {
            std::rotate(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(head_),
                        open_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ -= head_;
            head_ = 0;
        }
        if (used_ == open_.size()) open_.emplace_back();
        Opened& opened = open_[used_++];
        opened.index = s;
        Make(s, opened.section);
        return opened.section;
    }
    std::size_t Count() const { return edits_.count; }
    std::size_t FoundCount() const { return found_count_; }
    SectionEdit<C>& InOrder(std::size_t i) { return open_[head_ + (i - done_)].section; }
    std::size_t IndexInOrder(std::size_t i) const { return open_[head_ + (i - done_)].index; }
    void Done(std::size_t) {
        ++done_;
        if (++head_ == used_) head_ = used_ = 0;
    }
    bool NamesOutsideAscii() const { return outside_ascii_; }

    // Whether the file has each edit's section.
    const std::vector<bool>& FoundEach() const { return found_; }

    // Each section the file lacks, in order: each(section), the section
    // valid during the call only.
    template <class Each>
    void ForEachMissing(Each&& each) {
        SectionEdit<C> section;
        for (std::size_t s = 0; s < edits_.count; ++s) {
            if (found_[s]) continue;
            Make(s, section);
            section.name = TrimmedName(TextIn<C>(made_.section));
            each(std::as_const(section));
        }
    }

  private:
    struct NameOf {
        const MadeSections* made;
        Str<C> operator()(std::size_t s) const {
            if (made->edits_.section)
                return Str<C>(TrimmedName(TextIn<C>(std::string(made->edits_.section(s)))));
            made->edits_.make(s, made->made_);
            return Str<C>(TrimmedName(TextIn<C>(made->made_.section)));
        }
    };

    // Section s, as Group makes it for its one edit, over `section`: its
    // strings keep their room. Its name is left as it was: a section found
    // is spliced by place.
    void Make(std::size_t s, SectionEdit<C>& section) {
        edits_.make(s, made_);
        if (key_given_ != made_.key) {
            key_ = SharedName<C>(Str<C>(TrimmedName(TextIn<C>(made_.key))));
            key_given_ = made_.key;
        }
        section.found = false;
        section.header_at = section.insert_at = 0;
        KeyEdit<C>& key = section.keys.size() == 0 ? section.keys.emplace_back() : section.keys[0];
        key.key = key_;
        key.value.SetUtf8(made_.value);
        key.found = key.has_equals = false;
        key.line_at = key.value_begin = key.value_end = 0;
        key.found_value.reset();
    }

    const MadeEdits& edits_;
    mutable ProfileEdit made_;  // the last edit made
    SoughtNames<C, NameOf> by_name_;
    std::vector<bool> found_;
    std::size_t found_count_ = 0;
    std::size_t done_ = 0;  // of those found, how many were spliced
    bool single_ = true;
    bool outside_ascii_;  // a name sought may be
    // The sections found and not yet spliced, in the order found, are
    // open_[head_, used_); the rest keep their room for the next ones.
    struct Opened {
        std::size_t index;
        SectionEdit<C> section;
    };
    std::vector<Opened> open_;
    std::size_t head_ = 0, used_ = 0;
    // Edits of many notes name the same key: converted once.
    std::optional<std::string> key_given_;
    SharedName<C> key_;
};

// The sections found that ended since `ended` (all but `open`, which is the
// last found): each(index, section) for each, and then it is done with.
template <class C, class Sections, class Each>
void TakeEnded(Sections& sections, const SectionEdit<C>* open, std::size_t& ended, Each&& each) {
    for (; ended < sections.FoundCount() && &sections.InOrder(ended) != open; ++ended) {
        each(sections.IndexInOrder(ended), std::as_const(sections.InOrder(ended)));
        sections.Done(ended);
    }
}

// Writes the new file as the pieces of the old one pass, each up to where a
// splice may still come, with the splices of the sections that ended in it:
// the old file is read once, and no more of it is held than a piece.
template <class C, class Sections>
class SplicesAsTheyPass {
  public:
    SplicesAsTheyPass(ContentSink& sink, Sections& sections) : sink_(sink), sections_(sections) {}

    // After the piece `text` at `base` is located. `open` is the section
    // sought that is still being read, whose lines may yet change, and
    // whose bytes wait until it ends: a section is short, and one that
    // spans two pieces is read again from the old file.
    void Passed(View<C> text, std::size_t base, const SectionEdit<C>* open, const Str<C>& eol) {
        std::size_t mark = base + text.size();
        if (open != nullptr) mark = std::min(mark, open->header_at);
        // The sections that ended since: those found after the last piece,
        // but for the open one, which is the last found. Their headers are
        // in file order, and each section's splices lie before the next
        // header: only those of one section need sorting.
        TakeEnded<C>(
            sections_, open, ended_, [&](std::size_t index, const SectionEdit<C>& section) {
                log_.Add(index, section);
                held_.clear();
                texts_.clear();
                SectionSplices<C>(section, eol, scratch_,
                                  [this](std::size_t at, std::size_t erase, const Str<C>& piece) {
                                      held_.push_back({at, erase, texts_.size(), piece.size()});
                                      texts_ += piece;
                                  });
                // Nearly always one splice: the sort would take a buffer of its own.
                if (held_.size() > 1)
                    std::stable_sort(held_.begin(), held_.end(),
                                     [](const Held& a, const Held& b) { return a.at < b.at; });
                for (const Held& splice : held_) {
                    Copy(text, base, splice.at);
                    New(std::basic_string_view<C>(texts_).substr(splice.begin, splice.size));
                    written_ = splice.at + splice.erase;
                }
            });
        Copy(text, base, mark);
        // The next piece is read over this one.
        sink_.PieceDone();
    }

    // Once the text ended: the sections it lacks, which `missing(each)`
    // hands to each(section) in order, and an odd final byte of UTF-16
    // text, which is part of no character, where it was.
    template <class Missing>
    void Ended(Missing&& missing, const Walked<C>& walked) {
        AppendedSections<C>(missing, walked.facts, [this](const Str<C>& stretch) { New(stretch); });
        if (walked.bytes > sizeof(C) * walked.facts.units)
            sink_.Old(sizeof(C) * walked.facts.units, walked.bytes);
    }
    // The rest, from where the last piece ended, unread.
    void Stopped() { sink_.Old(sizeof(C) * written_, NewContent::kToTheEnd); }
    // What the walk found, for the readers' check.
    const FoundLog& Log() const { return log_; }

  private:
    void New(std::basic_string_view<C> piece) {
        if constexpr (sizeof(C) == 1) {
            sink_.New(piece);
        } else {
            sink_.New(Encoded(piece));
        }
    }
    // The old text from where the last write ended to `end`: from the piece,
    // or what is before it from the old file.
    void Copy(View<C> text, std::size_t base, std::size_t end) {
        if (written_ < base && written_ < end) {
            sink_.Old(sizeof(C) * written_, sizeof(C) * std::min(base, end));
            written_ = std::min(base, end);
        }
        if (written_ < end)
            sink_.Kept(sizeof(C) * written_, BytesOf(text, written_ - base, end - base));
        written_ = std::max(written_, end);
    }

    ContentSink& sink_;
    Sections& sections_;
    std::size_t ended_ = 0;    // of the sections found, how many were spliced
    std::size_t written_ = 0;  // units of the old text handed on
    FoundLog log_;
    // One section's splices, their pieces one after another in `texts_`
    // in the order they were made, which sorting the splices by place
    // does not keep: each holds where its own piece lies. Kept, with their
    // room, from one section to the next.
    struct Held {
        std::size_t at;
        std::size_t erase;
        std::size_t begin;  // of its piece in `texts_`
        std::size_t size;
    };
    std::vector<Held> held_;
    Str<C> texts_, scratch_;
};

// A walk a piece at a time that only finds: the log of what it found, as
// a walk that writes logs it.
template <class C, class Sections, class Look>
Walked<C> LogInPieces(ByteSource& source, std::size_t start, Sections& sections, Reader reader,
                      bool* may_differ, bool may_stop, Look&& look, FoundLog& log) {
    std::size_t ended = 0;
    return LocateInPieces<C>(
        source, start, sections, reader, may_differ, may_stop, look,
        [&](View<C>, std::size_t, const SectionEdit<C>* open, const Str<C>&) {
            TakeEnded<C>(sections, open, ended,
                         [&log](std::size_t index, const SectionEdit<C>& s) { log.Add(index, s); });
        });
}

// Whether Wine's reader, walking the text a piece at a time from
// `wine_start` with the sections sought in `wine` (none found yet), finds
// them elsewhere than Windows' reader did (`windows`), as CheckReadersAgree
// would refuse.
template <class C, class Sections>
bool WineReadsOtherwise(ByteSource& source, std::size_t wine_start, Sections& wine,
                        const FoundLog& windows) {
    FoundLog log;
    LogInPieces<C>(
        source, wine_start, wine, Reader::kWine, nullptr, false, [](View<C>, std::size_t) {}, log);
    return !(log == windows);
}

// The same for sections all held, which Windows' reader located.
template <class C>
bool WineReadsOtherwise(ByteSource& source, std::size_t wine_start, const SectionEdits<C>& sections,
                        const FoundLog& windows) {
    auto wine = Unlocated<C>(sections);
    HeldSections<C> held(wine, Reader::kWine);
    return WineReadsOtherwise<C>(source, wine_start, held, windows);
}

// Whether the reader's code page has characters that fold to ASCII: then
// 8-bit text is read to its end, to know whether it has one.
bool CodePageMayFold() {
    try {
        return CodePageMayFoldToAscii(CodePageInUse());
    } catch (const Error&) {
        return false;
    }
}

// The edit made a piece of the text at a time; nullopt where the whole text
// must be read: 8-bit text that the code page reads otherwise than its bytes
// (`look_for_folding`), or readers that find something in different places,
// whose refusal names the line.
template <class C>
std::optional<NewContent> SpliceInPieces(ByteSource& source, std::size_t start,
                                         std::size_t wine_start,
                                         const std::vector<ProfileEdit>& edits,
                                         std::vector<ProfileLookup>* found, bool look_for_folding) {
    std::vector<std::pair<std::size_t, std::size_t>> where;
    auto sections = Group<C>(edits, &where);
    bool may_differ = false, folds = false;
    const auto look = [&](View<C> text, std::size_t from) {
        if constexpr (sizeof(C) == 1) {
            if (look_for_folding && !folds) folds = HasCharsFoldingToAscii(text.substr(from));
        }
    };
    const bool may_stop = wine_start == start && !(look_for_folding && CodePageMayFold());
    FoundLog log;
    HeldSections<C> held(sections, Reader::kWindows);
    const Walked<C> walked =
        LogInPieces<C>(source, start, held, Reader::kWindows, &may_differ, may_stop, look, log);
    if (folds) return std::nullopt;
    if ((may_differ || wine_start != start) &&
        WineReadsOtherwise<C>(source, wine_start, std::as_const(sections), log))
        return std::nullopt;
    if (found) *found = Found<C>(sections, where);
    Spliced<C> spliced = MakeSplices<C>(sections, walked.facts);
    return Emitted<C>(spliced, walked.facts.units, walked.bytes);
}

template <class Edits>
bool AllAscii(const Edits& edits) {
    bool ascii = true;
    ForEachEdit(edits, [&ascii](const ProfileEdit& e) {
        ascii = ascii && IsAscii(e.section) && IsAscii(e.key) && IsAscii(e.value);
    });
    return ascii;
}

// The edits held, for the paths that read the whole text: made edits are
// made once more.
const std::vector<ProfileEdit>& Held(const std::vector<ProfileEdit>& edits) { return edits; }
std::vector<ProfileEdit> Held(const MadeEdits& edits) {
    std::vector<ProfileEdit> held;
    held.reserve(edits.count);
    ForEachEdit(edits, [&held](const ProfileEdit& e) { held.push_back(e); });
    return held;
}

// Who hears what the write's pass found: the lookups, or only whether each
// section is there, which spells no value found.
struct Hearing {
    FoundHook lookups;
    SectionsFoundHook sections;
    explicit operator bool() const { return lookups || sections; }
    void Hear(const std::vector<ProfileLookup>& now) const {
        if (lookups) lookups(now);
        if (!sections) return;
        std::vector<bool> there(now.size());
        for (std::size_t i = 0; i < now.size(); ++i) there[i] = now[i].section_found;
        sections(there);
    }
    template <class C>
    void Hear(const SectionEdits<C>& found,
              const std::vector<std::pair<std::size_t, std::size_t>>& where) const {
        if (lookups) lookups(Found<C>(found, where));
        if (!sections) return;
        std::vector<bool> there(where.size());
        for (std::size_t i = 0; i < where.size(); ++i) there[i] = found[where[i].first].found;
        sections(there);
    }
};

// One walk over the text from `start`, with the sections sought in
// `sections`, that writes the new file as the pieces pass; then, unless it
// stopped early, the sections the file lacks, which `missing(each)` hands to
// each(section) in order. After the walk and before its end is written,
// `found(may_differ, log)` hears what it found, and may throw to write
// nothing.
template <class C, class Sections, class Found, class Missing>
void WriteAsThePiecesPass(ByteSource& source, std::size_t start, bool may_stop, Sections& sections,
                          bool keep_values, ContentSink& sink, Found&& found, Missing&& missing) {
    bool may_differ = false;
    SplicesAsTheyPass<C, Sections> out(sink, sections);
    const Walked<C> walked = LocateInPieces<C>(
        source, start, sections, Reader::kWindows, &may_differ, may_stop,
        [](View<C>, std::size_t) {},
        [&out](View<C> text, std::size_t base, const SectionEdit<C>* open, const Str<C>& eol) {
            out.Passed(text, base, open, eol);
        },
        keep_values);
    found(may_differ, out.Log());
    if (walked.facts.units == static_cast<std::size_t>(-1)) {
        out.Stopped();
    } else {
        out.Ended(missing, walked);
    }
}

// The refusal of edits that Wine's reader finds elsewhere than Windows'
// does, naming the line: the file is read whole for it only.
template <class Edits>
void RefuseAsTheWholeText(ByteSource& source, const Edits& edits) {
    const std::string whole = ReadWhole(source);
    SpliceProfileValues(std::string_view(whole), Held(edits));
}

// The edit made as the new file is written: the old file is read once,
// and again only where Wine's reader must be asked too, or to name the line
// where the two readers differ. `ascii`: whether every name and value of
// the edits is ASCII.
template <class C, class Edits>
void StreamInPieces(ByteSource& source, std::size_t start, std::size_t wine_start,
                    const Edits& edits, bool /*ascii*/, const Hearing& found, ContentSink& sink) {
    std::vector<std::pair<std::size_t, std::size_t>> where;
    auto sections = Group<C>(edits, &where);
    HeldSections<C> held(sections, Reader::kWindows);
    WriteAsThePiecesPass<C>(
        source, start, wine_start == start, held, static_cast<bool>(found.lookups), sink,
        [&](bool may_differ, const FoundLog& log) {
            if ((may_differ || wine_start != start) &&
                WineReadsOtherwise<C>(source, wine_start, std::as_const(sections), log))
                RefuseAsTheWholeText(source, edits);
            if (found) found.Hear<C>(sections, where);
        },
        MissingOf<C>(sections));
}

// The same for made edits, each naming a section of its own, as an import's
// notes do: the sections are made as the walk finds them, and only those
// not yet spliced are held, by each reader.
template <class C>
void StreamInPieces(ByteSource& source, std::size_t start, std::size_t wine_start,
                    const MadeEdits& edits, bool ascii, const Hearing& found, ContentSink& sink) {
    MadeSections<C> made(edits, Reader::kWindows, ascii);
    if (!made.Single()) {
        StreamInPieces<C, MadeEdits>(source, start, wine_start, edits, ascii, found, sink);
        return;
    }
    WriteAsThePiecesPass<C>(
        source, start, wine_start == start, made, false, sink,
        [&](bool may_differ, const FoundLog& log) {
            if (may_differ || wine_start != start) {
                MadeSections<C> wine(edits, Reader::kWine, ascii);
                if (WineReadsOtherwise<C>(source, wine_start, wine, log))
                    RefuseAsTheWholeText(source, edits);
            }
            if (found.sections) found.sections(made.FoundEach());
        },
        [&made](auto&& each) { made.ForEachMissing(each); });
}

template <class Edits>
NewContent Stream(ByteSource& file, Edits edits, Hearing found) {
    const bool ascii = CheckEdits(edits);
    const std::string head = FileHead(file);
    if (head.starts_with("\xFE\xFF"))
        throw ContentError("is UTF-16 big-endian text, which Windows and Wine read differently");
    const bool wide = StartsWithUtf16Mark(head);
    const bool utf8 = head.starts_with("\xEF\xBB\xBF");
    if (!wide && !(ascii && (utf8 || !CodePageMayFold()))) {
        // Text read through the code page is edited whole, before a byte is written.
        std::vector<ProfileLookup> now;
        NewContent content = SpliceProfileValues(file, Held(edits), found ? &now : nullptr);
        if (found) found.Hear(now);
        return content;
    }
    NewContent content;
    content.produce = [edits = std::move(edits), found = std::move(found), wide, utf8, ascii](
                          ByteSource& old, ContentSink& sink) {
        if (wide) {
            StreamInPieces<char16_t>(old, 1, 1, edits, ascii, found, sink);
        } else {
            StreamInPieces<char>(old, 0, utf8 ? 3 : 0, edits, ascii, found, sink);
        }
    };
    return content;
}

}  // namespace

NewContent SpliceProfileValues(ByteSource& file, const std::vector<ProfileEdit>& edits,
                               std::vector<ProfileLookup>* found) {
    const bool ascii = CheckEdits(edits);
    const std::string head = FileHead(file);
    if (head.starts_with("\xFE\xFF"))
        throw ContentError("is UTF-16 big-endian text, which Windows and Wine read differently");
    std::optional<NewContent> content;
    if (StartsWithUtf16Mark(head)) {
        content = SpliceInPieces<char16_t>(file, 1, 1, edits, found, false);
    } else if (ascii) {
        const bool utf8 = head.starts_with("\xEF\xBB\xBF");
        content = SpliceInPieces<char>(file, 0, utf8 ? 3 : 0, edits, found, !utf8);
    }
    if (content) return std::move(*content);
    const std::string whole = ReadWhole(file);
    return SpliceProfileValues(std::string_view(whole), edits, found);
}

NewContent StreamProfileValues(ByteSource& file, std::vector<ProfileEdit> edits, FoundHook found) {
    return Stream(file, std::move(edits), Hearing{std::move(found), {}});
}

NewContent StreamProfileValues(ByteSource& file, MadeEdits edits, SectionsFoundHook found) {
    return Stream(file, std::move(edits), Hearing{{}, std::move(found)});
}

std::vector<ProfileLookup> LookUpProfileValues(ByteSource& file,
                                               const std::vector<ProfileEdit>& edits) {
    const std::string head = FileHead(file);
    const auto look_up = [&](auto unit, std::size_t start,
                             bool look_for_folding) -> std::optional<std::vector<ProfileLookup>> {
        using C = decltype(unit);
        std::vector<std::pair<std::size_t, std::size_t>> where;
        auto sections = Group<C>(edits, &where);
        bool folds = false;
        LocateInPieces<C>(file, start, sections, Reader::kWindows, nullptr,
                          !(look_for_folding && CodePageMayFold()),
                          [&](View<C> text, std::size_t from) {
                              if constexpr (sizeof(C) == 1) {
                                  if (look_for_folding && !folds)
                                      folds = HasCharsFoldingToAscii(text.substr(from));
                              }
                          });
        if (folds) return std::nullopt;
        return Found<C>(sections, where);
    };
    std::optional<std::vector<ProfileLookup>> found;
    if (StartsWithUtf16Mark(head)) {
        found = look_up(char16_t{}, 1, false);
    } else if (AllAscii(edits)) {
        found = look_up(char{}, 0, !head.starts_with("\xEF\xBB\xBF"));
    }
    if (found) return std::move(*found);
    const std::string whole = ReadWhole(file);
    return LookUpProfileValues(std::string_view(whole), edits);
}

std::optional<std::string> EncodingProblem(ByteSource& file, const std::string& name) {
    return EncodingProblem(std::string_view(FileHead(file)), name);
}

std::optional<std::string> EncodingProblem(std::string_view file, const std::string& name) {
    if (!StartsWithUtf16Mark(file) && !file.starts_with("\xFE\xFF"))
        return CodePageProblem(file, name);
    try {
        WithText(file, [&name](auto text, std::size_t) { TextIn<UnitOf<decltype(text)>>(name); });
    } catch (const Error& e) {
        return e.what();
    }
    return std::nullopt;
}

}  // namespace brimtick
