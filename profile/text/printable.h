#pragma once

// Text from files and users as every message shows it.

#include <string>
#include <string_view>

namespace brimtick {

// The text with control characters escaped (\r, \n, \0, \t, \v, \f, \x1A),
// C1 controls and bytes that are not UTF-8 byte by byte (\xC2\x9B, \xE9),
// for messages.
std::string Printable(std::string_view text);

// A note ID or a name in a message, as every message of the command line, the
// windows and the writer shows one: in double quotes, control characters escaped.
std::string QuotedId(std::string_view note_id);

}  // namespace brimtick
