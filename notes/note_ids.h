#pragma once

// The notes a notes file holds, and the ones a mistyped ID was most likely
// meant to name: what the command line and the windows offer the user.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "new_content.h"

namespace brimtick {

// The IDs of the notes a reader finds in the notes file's bytes: the first
// section of each name, in file order and in the file's spelling. UTF-16LE
// files are decoded; the IDs are UTF-8.
std::vector<std::string> NoteIds(std::string_view notes_file);
// The same, the file read a piece at a time.
std::vector<std::string> NoteIds(ByteSource& notes_file);

// Of `ids`, the ones `typed` most likely meant: those a few typing slips
// away (a letter added, dropped, changed, or two swapped; case ignored, as
// the reader ignores it), at most a third of the longer name's letters and
// at least one. At most `most`, nearest first, ties in the order of `ids`.
// Empty when none is that close, or when `typed` names one of them.
std::vector<std::string> ClosestNoteIds(const std::vector<std::string>& ids, std::string_view typed,
                                        std::size_t most = 3);

// "did you mean "shopping"?", "did you mean "shopping" or "shipping"?", with
// the IDs quoted as every message quotes one; empty for no IDs.
std::string DidYouMean(const std::vector<std::string>& closest);

// What the messages about an unknown note add after its name: " (did you
// mean "shopping"?)" for the notes of the notes file's bytes nearest
// `typed`; empty when none is near.
std::string NearestNotesHint(std::string_view notes_file, std::string_view typed);
std::string NearestNotesHint(ByteSource& notes_file, std::string_view typed);

}  // namespace brimtick
