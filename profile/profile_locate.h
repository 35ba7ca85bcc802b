#pragma once

// Inside the writer only: finding the sections and keys that edits name, as
// a reader of the file would find them.

#include <cstddef>
#include <vector>

#include "profile_lines.h"

namespace brimtick {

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

// Finds, as the reader would, the first section of each name and the first
// key of each name in it, and where a new key of that section would go.
// `may_differ`, if given, is set when the text from `start` may be read
// otherwise by Wine than by Windows: a header has a second ']' or none, or
// the text has a character the two take differently (a form feed, Ctrl+Z
// or NUL, or in UTF-16 text any character outside ASCII).
template <class C>
void Locate(View<C> text, std::size_t start, std::vector<SectionEdit<C>>& sections,
            Reader reader = Reader::kWindows, bool* may_differ = nullptr);

// Whether 8-bit text has a character that Wine may read otherwise than
// Windows (a form feed, Ctrl+Z or NUL), found at memory speed.
bool MayReadDifferently8(std::string_view bytes);

}  // namespace brimtick
