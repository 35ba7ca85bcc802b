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

// The separators list writes; import takes either of them on any line.
inline constexpr std::string_view kListSeparators = ",\t";

// The text of an import's bytes as UTF-8, read by the byte-order mark:
// UTF-16LE (Windows PowerShell 5.1's redirection, a spreadsheet's "Unicode
// text"), UTF-16BE or UTF-8, the mark dropped; bytes without a mark are
// taken as they are. Throws Error for UTF-16 with an odd number of bytes or
// an unpaired surrogate, which would change an ID.
std::string DecodeInput(std::string bytes);

// The separator a spreadsheet used on this line: ";" when the last field
// follows a semicolon (European spreadsheets), else kListSeparators. Trailing
// empty fields do not count.
std::string_view SeparatorsOf(std::string_view line);

// Whether a line holds nothing but separators and blanks: an empty row of
// a spreadsheet (",,,").
bool IsEmptyRow(std::string_view line);

struct LineFields {
    std::string id;
    // Blanks at both ends dropped; a view into the line given, so that an
    // import's thousands of dates are not each copied.
    std::string_view value;
};

// The ID and the value of a line, separated by one of `separators`. A bare
// ID runs to the line's last separator (no date has one); a quoted one is
// read as IdField writes it. Empty fields after the value, as spreadsheets
// add for empty columns, are dropped. A value in double quotes, as some
// spreadsheets write every field, is taken without them. Throws Error saying
// what is wrong, naming the separators.
LineFields SplitLine(std::string_view line, std::string_view separators = kListSeparators);

// A hint for a date that does not parse but has the look of one that a
// spreadsheet reformatted ("04.03.2011 05:06", "3/5/2011 6:07:08 AM",
// "2011-03-04 05:06"): what happened and how to keep the form. Empty for
// anything else.
std::string ReformattedDateHint(std::string_view value);

}  // namespace brimtick::cli
