#pragma once

// The lines that list writes and import reads, in one form so that a
// listing is a backup: "ID<tab>DATETIME" or "ID,DATETIME".

#include <string>
#include <string_view>

namespace brimtick::cli {

// What list writes in place of a date for a note without a creation value,
// and for one the note manager cannot read. import skips such lines.
inline constexpr const char* kNoDate = "none";
inline constexpr const char* kDamagedDate = "damaged";

// The ID as the first field of a line. Bare when nothing in it could be
// misread: no comma, tab, quote, backslash or control character (C1 ones
// too), no byte that is not UTF-8, no blank at either end, no "#" in front.
// Otherwise in double quotes, with "" for a quote and \\, \t, \n, \r, \0,
// \v, \f or \xHH for a backslash and for each such character or byte (each
// byte of a C1 control). SplitLine reads back every ID this writes.
std::string IdField(std::string_view id);

struct LineFields {
    std::string id;
    std::string value;  // blanks at both ends dropped
};

// The ID and the value of a line, separated by a tab or a comma. A bare ID
// runs to the line's last separator (no date has either); a quoted one is
// read as IdField writes it. A value in double quotes, as some spreadsheets
// write every field, is taken without them. Throws Error saying what is wrong.
LineFields SplitLine(std::string_view line);

}  // namespace brimtick::cli
