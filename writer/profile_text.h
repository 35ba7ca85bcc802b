#pragma once

// The text of an ini-style profile file as the platform's profile routines
// read and write it. Edits splice bytes: every byte outside the changed value
// or the added lines stays as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick {

// Two uppercase hex digits per byte, then the checksum byte (sum mod 256).
std::string FormatStructValue(std::span<const std::uint8_t> bytes);

// The bytes back from a value text, checked as the platform's reader checks
// it: exactly 2*size+2 hex digits and a matching checksum; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> ParseStructValue(std::string_view text, std::size_t size);

// Why a name cannot be stored and found again by both Windows' and Wine's
// reader (a line break, a NUL, "]" or nothing but blanks in a section name;
// after its spaces, a tab, vertical tab, form feed or Ctrl+Z at either end),
// or nullopt when it can. Names are UTF-8.
std::optional<std::string> NameProblem(std::string_view name, bool is_section);

// The text with control characters escaped (\r, \n, \0, \t, \v, \f, \x1A),
// for messages.
std::string Printable(std::string_view text);

struct ProfileEdit {
    std::string section;  // UTF-8; blanks at both ends are dropped, as the platform does
    std::string key;      // UTF-8, likewise
    std::string value;    // written as given
};

// A file's new bytes as chunks to be written one after the other: runs of the
// old bytes (views into them) and the new pieces, so that changing one value
// of a large file copies nothing of the rest.
struct NewContent {
    std::vector<std::string> owned;        // the new pieces
    std::vector<std::string_view> chunks;  // into the old bytes and `owned`

    NewContent() = default;
    NewContent(NewContent&&) = default;
    NewContent& operator=(NewContent&&) = default;
    NewContent(const NewContent&) = delete;  // a copy's views would point into the original
    NewContent& operator=(const NewContent&) = delete;

    static NewContent Whole(std::string bytes);
    std::string Join() const;
    std::size_t size() const;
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
// The same as chunks; they point into `file`, which must outlive them.
// `found`, if given, gets what LookUpProfileValues would, from the same pass.
struct ProfileLookup;
NewContent SpliceProfileValues(std::string_view file, const std::vector<ProfileEdit>& edits,
                               std::vector<ProfileLookup>* found = nullptr);

// What the reader finds now for each edit's section and key, in the order of
// the edits, looked up as SpliceProfileValues would (values are ignored).
struct ProfileLookup {
    bool section_found = false;
    std::optional<std::string> value;  // trimmed, UTF-8; nullopt when the key is missing
};
std::vector<ProfileLookup> LookUpProfileValues(std::string_view file,
                                               const std::vector<ProfileEdit>& edits);

// The name as the reader compares it: blanks at both ends dropped, ASCII
// letters folded. Two names match when their keys are equal.
std::string NameKey(std::string_view name);

// Whether the file is UTF-16LE (and so holds any name), or 8-bit text.
bool IsUtf16Profile(std::string_view file);
bool IsAscii(std::string_view text);

// What the platform's reader sees: sections in file order (duplicates kept),
// their keys and values trimmed, comments and keys before the first section
// left out; UTF-16LE files decoded. Names and values are UTF-8.
struct ProfileSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};
std::vector<ProfileSection> ReadProfile(std::string_view file);

// The first section of each name, in file order, with the value of `key` in
// it (nullopt when it has none), as the reader sees them. One pass, and
// nothing kept of the other keys: for listing large files.
std::vector<std::pair<std::string, std::optional<std::string>>> ReadSectionsWithKey(
    std::string_view file, std::string_view key);

// The first matching section, then the first matching key in it, as the
// reader looks them up; nullptr when either is missing.
const ProfileSection* FindSection(const std::vector<ProfileSection>& profile,
                                  std::string_view name);
const std::string* FindValue(const ProfileSection& section, std::string_view key);

}  // namespace brimtick
