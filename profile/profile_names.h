#pragma once

// What a section or key name and a value may hold so that Windows' and
// Wine's readers find it again, and how the readers compare names.

#include <optional>
#include <string>
#include <string_view>

namespace brimtick {

// Why a name cannot be stored and found again by both Windows' and Wine's
// reader (a line break, a NUL, "]" or nothing but blanks in a section name;
// after its spaces, a tab, vertical tab, form feed or Ctrl+Z at either end),
// or nullopt when it can. Names are UTF-8.
std::optional<std::string> NameProblem(std::string_view name, bool is_section);

// Why a value cannot be stored as it is given (a line break, a NUL, a
// control character at either end that the readers drop differently), or
// nullopt when it can.
std::optional<std::string> ValueProblem(std::string_view value);

// The name as the reader compares it: blanks at both ends dropped, ASCII
// letters folded. Two names match when their keys are equal.
std::string NameKey(std::string_view name);

// The text with control characters escaped (\r, \n, \0, \t, \v, \f, \x1A),
// C1 controls and bytes that are not UTF-8 byte by byte (\xC2\x9B, \xE9),
// for messages.
std::string Printable(std::string_view text);

// A note ID or a name in a message, as every message of the command line, the
// windows and the writer shows one: in double quotes, control characters escaped.
std::string QuotedId(std::string_view note_id);

}  // namespace brimtick
