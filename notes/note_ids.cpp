/*
 * Suggests existing notes for an ID that matches none. NearestNotesHint chains the steps: NoteIds
 * collects the names of sections that have a "creation" key, ClosestNoteIds ranks them by edit
 * distance, and DidYouMean words the result. The string_view overloads wrap the bytes in a
 * MemorySource and take the same path.
 */
#include "note_ids.h"

#include <algorithm>

#include "profile_names.h"
#include "profile_read.h"

namespace brimtick {

namespace {

// Letters added, dropped, changed, or two neighbours swapped, to turn `a`
// into `b` (the optimal string alignment distance), byte by byte.
std::size_t Slips(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i bytes of `a` into the first j bytes of `b`; row 0
    // and column 0 are pure additions or drops.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            // Swapped neighbours cost one slip instead of two, so "form" and "from" are 1 apart.
            // The tests on i and j keep the indexes two back in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> NoteIds(std::string_view notes_file) {
    MemorySource source(notes_file);
    return NoteIds(source);
}

std::vector<std::string> NoteIds(ByteSource& notes_file) {
    std::vector<std::string> ids;
    VisitSectionsWithKey(
        notes_file, "creation",
        [&](std::string_view name, std::optional<std::string_view>) { ids.emplace_back(name); });
    return ids;
}

std::vector<std::string> ClosestNoteIds(const std::vector<std::string>& ids, std::string_view typed,
                                        std::size_t most) {
    const std::string key = NameKey(typed);
    std::vector<std::pair<std::size_t, std::size_t>> near;  // slips, index in ids
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string other = NameKey(ids[i]);
        const std::size_t slips = Slips(key, other);
        // Equal keys mean the typed ID names an existing note, so near matches already gathered
        // are dropped too.
        if (slips == 0) return {};
        // One slip for every three bytes of the longer key, but at least one: 8 bytes allow 2, and
        // 2 bytes still allow 1.
        const std::size_t allowed =
            std::max<std::size_t>(1, std::max(key.size(), other.size()) / 3);
        if (slips <= allowed) near.emplace_back(slips, i);
    }
    // Stable, so notes equally near keep their order in `ids`.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < near.size() && i < most; ++i)
        closest.push_back(ids[near[i].second]);
    return closest;
}

std::string DidYouMean(const std::vector<std::string>& closest) {
    if (closest.empty()) return "";
    std::string text = "did you mean ";
    for (std::size_t i = 0; i < closest.size(); ++i) {
        // Three IDs read "a, b or c": only the last is joined by "or".
        if (i > 0) text += i + 1 == closest.size() ? " or " : ", ";
        text += QuotedId(closest[i]);
    }
    return text + "?";
}

std::string NearestNotesHint(std::string_view notes_file, std::string_view typed) {
    MemorySource source(notes_file);
    return NearestNotesHint(source, typed);
}

std::string NearestNotesHint(ByteSource& notes_file, std::string_view typed) {
    const std::string hint = DidYouMean(ClosestNoteIds(NoteIds(notes_file), typed));
    return hint.empty() ? "" : " (" + hint + ")";
}

}  // namespace brimtick
