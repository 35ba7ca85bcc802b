#pragma once

// Inside the writer only: the check that Windows' and Wine's readers would
// find what an edit changes in the same place.

#include <cstddef>
#include <string>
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

// What a walk a piece at a time found of the sections sought, one section
// at a time as each ends, in file order: which section, where its header
// is, where each key is or that it is not there, and, where a key is added,
// behind which line. The walks of Windows' and Wine's readers give equal
// logs exactly where CheckReadersAgree would refuse nothing, so that a file
// read a piece at a time is read whole only to name the line; a section is
// a few bytes of it, not the section itself, which an import does not hold.
class FoundLog {
  public:
    template <class C>
    void Add(std::size_t index, const SectionEdit<C>& section) {
        Put(index);
        // Headers come in file order: each is held as the step from the last.
        Put(section.header_at - last_header_);
        last_header_ = section.header_at;
        bool adds_a_key = false;
        for (const KeyEdit<C>& key : section.keys) {
            Put(key.found ? key.line_at - section.header_at + 1 : 0);
            adds_a_key = adds_a_key || !key.found;
        }
        if (adds_a_key) Put(section.insert_at - section.header_at);
    }
    bool operator==(const FoundLog& other) const { return bytes_ == other.bytes_; }

  private:
    // Seven bits a byte, the high bit set on all but the last.
    void Put(std::size_t number) {
        for (; number >= 0x80; number >>= 7) bytes_ += static_cast<char>(0x80 | (number & 0x7F));
        bytes_ += static_cast<char>(number);
    }
    std::string bytes_;
    std::size_t last_header_ = 0;
};

}  // namespace brimtick
