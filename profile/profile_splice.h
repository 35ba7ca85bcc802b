#pragma once

// Editing the text of an ini-style profile file as the platform's profile
// routines write it. Edits splice bytes: every byte outside the changed
// value or the added lines stays as it was.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "new_content.h"

namespace brimtick {

struct ProfileEdit {
    std::string section;  // UTF-8; blanks at both ends are dropped, as the platform does
    std::string key;      // UTF-8, likewise
    std::string value;    // written as given
};

// What the reader finds now for an edit's section and key.
struct ProfileLookup {
    bool section_found = false;
    std::optional<std::string> value;  // trimmed, UTF-8; nullopt when the key is missing
};

// Returns `file` with every edit applied in one pass, as the platform's write
// would store it: the first section and the first key that match (case- and
// blank-insensitively) are updated with their spelling kept; a missing key
// goes after the last key of its section, a missing section at the end.
// A file starting with the UTF-16LE mark stays UTF-16LE; any other is 8-bit
// text, which takes ASCII names only. New lines use the file's first line
// ending (CRLF in a file that has none). Later edits of the same key win.
// Throws Error for a name or value that cannot be stored, or for two names
// of the edits that differ only in the case of letters outside ASCII; and
// ContentError (naming the line) where Windows' and Wine's readers would
// find a section or key of the edits in different places, or for a UTF-16
// big-endian file. Sections of UTF-16 text are matched as Windows is
// expected to match them, letters outside ASCII folded too.
std::string SetProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits);
// The same as runs of the old bytes and new pieces. `found`, if given, gets
// what LookUpProfileValues would, from the same pass.
NewContent SpliceProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits,
                               std::vector<ProfileLookup>* found = nullptr);
// The same, the file read a piece at a time through one buffer: only a file
// that Windows and Wine read differently, or 8-bit text read in the code
// page, is read whole.
NewContent SpliceProfileValues(ByteSource& file, const std::vector<ProfileEdit>& edits,
                               std::vector<ProfileLookup>* found = nullptr);

// Hears what LookUpProfileValues would find, from a write's own pass.
using FoundHook = std::function<void(const std::vector<ProfileLookup>&)>;

// The same, made as the new file is written: the content reads the old bytes
// it is written from once, a piece at a time, and writes as they pass.
// Refusals of the names and of the encoding come now; those that depend on
// the text, and `found`'s (which may throw to stop the write), while the
// content is written, before its end.
NewContent StreamProfileValues(ByteSource& file, std::vector<ProfileEdit> edits,
                               FoundHook found = {});

// Edits made when they are needed, in place of held ones: an import's
// thousands are then held only as its caller holds its notes. `make(i, edit)`
// makes edit i in `edit`, the same each time it is asked (it is asked a few
// times), over the last one made: their strings keep their room.
// `section(i)`, if given, is edit i's section as make gives it, valid while
// the edits are, where that is cheaper than making the edit: every header of
// the file that may be one sought is compared with it.
struct MadeEdits {
    std::size_t count = 0;
    std::function<void(std::size_t, ProfileEdit&)> make;
    std::function<std::string_view(std::size_t)> section = {};
};

// Hears whether each edit's section is there, from a write's own pass.
using SectionsFoundHook = std::function<void(const std::vector<bool>&)>;

// StreamProfileValues for edits made as needed. `found` hears only whether
// each section is there: no value found is kept to be told.
NewContent StreamProfileValues(ByteSource& file, MadeEdits edits, SectionsFoundHook found = {});

// What the reader finds now for each edit's section and key, in the order of
// the edits, looked up as SpliceProfileValues would (values are ignored).
std::vector<ProfileLookup> LookUpProfileValues(std::string_view file,
                                               const std::vector<ProfileEdit>& edits);
std::vector<ProfileLookup> LookUpProfileValues(ByteSource& file,
                                               const std::vector<ProfileEdit>& edits);

// Why `name` cannot be a section or key name of this file for its encoding
// (characters outside ASCII in 8-bit text, text that is not UTF-8), as
// SpliceProfileValues would refuse it; nullopt when it can. Looks at the
// file's first bytes only.
std::optional<std::string> EncodingProblem(std::string_view file, const std::string& name);
std::optional<std::string> EncodingProblem(ByteSource& file, const std::string& name);

}  // namespace brimtick
