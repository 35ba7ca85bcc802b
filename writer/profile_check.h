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
// them would never read that value. `odd_header` is what Locate reported.
// Costs nothing beyond one fast pass when no line can be read differently.
template <class C>
void CheckReadersAgree(View<C> text, std::size_t start, std::size_t wine_start,
                       const std::vector<SectionEdit<C>>& sections, bool odd_header);

// Whether 8-bit text has a character that Wine may read otherwise than
// Windows (a form feed, Ctrl+Z or NUL), found at memory speed.
bool MayReadDifferently8(std::string_view bytes);

}  // namespace brimtick
