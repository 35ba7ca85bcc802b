#pragma once

// Inside the writer only: the check that Windows' and Wine's readers would
// find what an edit changes in the same place.

#include <cstddef>
#include <string_view>
#include <vector>

#include "profile_locate.h"

namespace brimtick {

// Throws ContentError, naming the line, when Wine's reader (reading from
// `wine_start`) would find one of the sections or keys that Locate found in
// `sections` (reading from `start` as Windows does) somewhere else, or would
// not see a new key inside its section: the note manager running on one of
// them would never read that value. `may_differ` is what Locate reported;
// without it, and with both readers starting at `start`, it costs nothing.
template <class C>
void CheckReadersAgree(View<C> text, std::size_t start, std::size_t wine_start,
                       const SectionEdits<C>& sections, bool may_differ);

// The edits as they were before Locate, for the other reader.
template <class C>
SectionEdits<C> Unlocated(const SectionEdits<C>& sections);

// Whether Wine's findings (`wine`) differ from Windows' as CheckReadersAgree
// would refuse them, found without the text: a file read a piece at a time
// is read whole only to name the line.
template <class C>
bool ReadersDiffer(const SectionEdits<C>& windows, const SectionEdits<C>& wine);

}  // namespace brimtick
