// brimtick-cli run as a user runs it: exit codes, output, errors and the
// files it leaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <random>
#include <regex>

#include "code_page.h"
#include "creation_import.h"
#include "creation_writer.h"
#include "profile_codec.h"
#include "profile_read.h"
#include "profile_reader.h"
#include "support.h"
#include "utf.h"

namespace brimtick {
namespace {

using test::RunResult;
using test::Slurp;
using test::Spit;
using test::TempDir;

// The runs take their code page from the locale C.UTF-8, which Wine runs in
// 1252, whatever the locale of the test run; the writer called here too.
class LatinLocale : public testing::Environment {
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        UseCodePage(1252);
    }
};
const auto* const kLatinLocale = testing::AddGlobalTestEnvironment(new LatinLocale);

const std::string kNotes =
    "; my "
    "notes\r\n[note1]\r\ntitle=Shopping\r\n[Note2]\r\ncreation="
    "DA07060002000F000C001E000000F40117\r\n"
    "[note3]\r\ncreation=NOT HEX\r\n";

// What set and import say after setting note1 alone, up to the milliseconds.
const std::string kSetNote1 = "^set \"note1\" to 2010-06-15 12:30:00";

const std::string kNote1Set =
    "; my notes\r\n[note1]\r\ntitle=Shopping\r\ncreation=DA07060002000F000C001E000000";

// Text as Windows PowerShell 5.1 redirects it and spreadsheets save
// "Unicode text": UTF-16 with its byte-order mark.
std::string Utf16(std::string_view utf8, bool big_endian = false) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    const std::u16string units = Utf8ToUtf16(utf8).value();
    for (const char16_t unit : units) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // "--dir DIR" is added in front of the command's own
    std::string input;              // standard input
    int exit_code;
    std::string out;          // a regular expression for standard output
    std::string err;          // and for standard error
    std::string notes_after;  // how notes.pnid starts afterwards; "" for unchanged
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

RunResult Cli(const TempDir& dir, std::vector<std::string> args, const std::string& input = {}) {
    if (!args.empty() && args[0] != "--help" && args[0] != "bogus" && args[0] != "--bogus")
        args.insert(args.begin() + 1, {"--dir", dir.path()});
    args.insert(args.begin(), BRIMTICK_CLI);
    return test::Run(args, input);
}

class Command : public testing::TestWithParam<Case> {};

TEST_P(Command, AsAUserRunsIt) {
    const Case& c = GetParam();
    TempDir dir;
    Spit(dir / "notes.pnid", kNotes);
    const RunResult result = Cli(dir, c.args, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_TRUE(std::regex_search(result.out, std::regex(c.out))) << result.out;
    EXPECT_TRUE(std::regex_search(result.err, std::regex(c.err))) << result.err;
    const std::string after = Slurp(dir / "notes.pnid");
    if (c.notes_after.empty()) {
        EXPECT_EQ(after, kNotes);
    } else {
        EXPECT_TRUE(after.starts_with(c.notes_after)) << after;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Set, Command,
    testing::Values(
        Case{"set_note",
             {"set", "--id", "note1", "2010-06-15 12:30:00"},
             "",
             0,
             kSetNote1 + "\\.[0-9]{3} in /.*/notes\\.pnid\n$",
             "^$",
             kNote1Set},
        Case{"set_unknown_note",
             {"set", "--id", "nope", "2010-06-15 12:30:00"},
             "",
             1,
             "^$",
             "^brimtick-cli: no note \"nope\" in notes.pnid; use --create to add it; nothing was "
             "written\n$",
             ""},
        Case{"set_typo",
             {"set", "--id", "nTe1", "2010-06-15 12:30:00"},
             "",
             1,
             "^$",
             "^brimtick-cli: no note \"nTe1\" in notes.pnid \\(did you mean \"note1\"\\?\\); use "
             "--create to add it; nothing was written\n$",
             ""},
        Case{"set_create",
             {"set", "--id", "new", "--create", "2010-06-15T12:30:00"},
             "",
             0,
             "",
             "^$",
             kNotes + "[new]\r\ncreation=DA07060002000F000C001E000000"},
        // A date that does not exist is bad input, as a malformed one is.
        Case{"set_no_date",
             {"set", "--id", "note2", "2011-02-29 00:00:00"},
             "",
             2,
             "",
             "^brimtick-cli: 2011-02-29 is not a valid date; nothing was written\n$",
             ""},
        Case{"set_bad_shape",
             {"set", "--id", "note2", "15.06.2010 12:30"},
             "",
             2,
             "",
             "^brimtick-cli: \"15\\.06\\.2010 12:30\" is not a date and time: expected "
             "YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS\\.mmm; nothing was written\n$",
             ""},
        Case{"set_hostile_id",
             {"set", "--id", "a]b", "--create", "2010-06-15 12:30:00"},
             "",
             1,
             "",
             "the note ID \"a\\]b\" cannot be used: it contains \"\\]\"",
             ""},
        // The runs take code page 1252 from the locale C.UTF-8 (see main).
        Case{"set_id_outside_the_code_page",
             {"set", "--id", "日本", "--create", "2010-06-15 12:30:00"},
             "",
             1,
             "",
             "^brimtick-cli: \"日本\" has characters that code page 1252 does not have, which "
             "Windows would write as \"\\?\"; nothing was written\n$",
             ""},
        Case{"set_id_in_the_code_page",
             {"set", "--id", "Grüße", "--create", "2010-06-15 12:30:00"},
             "",
             0,
             "",
             "",
             kNotes + "[Gr\xFC\xDF"
                      "e]\r\ncreation=DA07060002000F000C001E000000"},
        Case{"set_id_in_code_page_1251",
             {"set", "--codepage", "1251", "--id", "Заметка", "--create", "2010-06-15 12:30:00"},
             "",
             0,
             "",
             "",
             kNotes + "[\xC7\xE0\xEC\xE5\xF2\xEA\xE0]\r\ncreation=DA07060002000F000C001E000000"},
        Case{"set_unknown_code_page",
             {"set", "--codepage", "65001", "--id", "Grüße", "2010-06-15 12:30:00"},
             "",
             1,
             "",
             "^brimtick-cli: code page 65001 is not one this program converts \\(874, 932, 936, "
             "949, 950, 1250 to 1258\\); nothing was written\n$",
             ""},
        Case{"set_far_year",
             {"set", "--id", "note1", "30827-12-31 23:59:59"},
             "",
             0,
             "",
             "^$",
             "; my notes\r\n[note1]\r\ntitle=Shopping\r\ncreation=6B780C0005001F0017003B003B00"},
        Case{"set_year_too_early",
             {"set", "--id", "note1", "1600-12-31 23:59:59"},
             "",
             2,
             "",
             "1600-12-31 is not a valid date",
             ""},
        Case{"set_missing_date", {"set", "--id", "note1"}, "", 2, "", "DATETIME is required", ""},
        // The ID as get takes it.
        Case{"set_id_as_a_word",
             {"set", "note1", "2010-06-15 12:30:00"},
             "",
             0,
             kSetNote1 + "\\.[0-9]{3} in /.*/notes\\.pnid\n$",
             "^$",
             kNote1Set},
        Case{"set_id_twice",
             {"set", "--id", "note1", "note2", "2010-06-15 12:30:00"},
             "",
             2,
             "^$",
             "^brimtick-cli: the note's ID is given twice: by --id and as \"note2\"; nothing was "
             "written\n$",
             ""},
        Case{"set_unquoted_date",
             {"set", "--id", "note1", "2010-06-15", "12:30:00"},
             "",
             2,
             "^$",
             "^brimtick-cli: the date and time are two words here; put them in quotes, as in "
             "\"2010-06-15 12:30:00\"; nothing was written\n$",
             ""},
        Case{"set_unquoted_date_after_an_id",
             {"set", "note1", "2010-06-15", "12:30:00.250"},
             "",
             2,
             "^$",
             "put them in quotes, as in \"2010-06-15 12:30:00\\.250\"; nothing was written\n$",
             ""},
        Case{"set_unquoted_date_without_id",
             {"set", "2010-06-15", "12:30:00"},
             "",
             2,
             "^$",
             "put them in quotes",
             ""},
        Case{"set_too_many_words",
             {"set", "note1", "note2", "2010-06-15 12:30:00"},
             "",
             2,
             "^$",
             "^brimtick-cli: set takes an ID and a date and time, not 3 words: set \\[ID\\] "
             "DATETIME; nothing was written\n$",
             ""},
        // Without an ID, as the window does: the line names the key and the file.
        Case{"set_without_id_says_where",
             {"set", "2010-06-15 12:30:00"},
             "",
             0,
             "^set 2010-06-15 12:30:00\\.[0-9]{3} under 2010\\.06\\.15_12-30-00_creation in "
             "/.*/creations\\.pn \\(no ID given\\)\n$",
             "^$",
             ""},
        // The parser's own words, in lower case as every other message.
        Case{"set_unknown_option",
             {"set", "--idd", "note1", "2010-06-15 12:30:00"},
             "",
             2,
             "^$",
             "^brimtick-cli: the following argument was not expected: --idd; see brimtick-cli "
             "--help\n$",
             ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Get, Command,
    testing::Values(
        Case{"get_note", {"get", "note2"}, "", 0, "^2010-06-15 12:30:00\\.500\n$", "^$", ""},
        Case{"get_any_case", {"get", " NOTE2 "}, "", 0, "^2010-06-15 12:30:00\\.500\n$", "^$", ""},
        Case{"get_no_note",
             {"get", "note9"},
             "",
             1,
             "^$",
             "^brimtick-cli: no note \"note9\" in notes.pnid \\(did you mean \"note1\", \"Note2\" "
             "or \"note3\"\\?\\)\n$",
             ""},
        Case{"get_no_note_nothing_near",
             {"get", "groceries"},
             "",
             1,
             "^$",
             "^brimtick-cli: no note \"groceries\" in notes.pnid\n$",
             ""},
        Case{"get_no_value",
             {"get", "note1"},
             "",
             1,
             "^$",
             "^brimtick-cli: note \"note1\" has no creation time\n$",
             ""},
        Case{"get_damaged",
             {"get", "note3"},
             "",
             1,
             "^$",
             "^brimtick-cli: the creation time of note \"note3\" is damaged: NOT HEX\n$",
             ""},
        Case{"get_no_id", {"get"}, "", 2, "", "ID is required", ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(List, Command,
                         testing::Values(Case{
                             "list",
                             {"list"},
                             "",
                             0,
                             "^note1\tnone\nNote2\t2010-06-15 12:30:00\\.500\nnote3\tdamaged\n$",
                             "^$",
                             ""}),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Import, Command,
    testing::Values(
        Case{
            "import_all_known",
            {"import", "-"},
            "# restored\nnote1,2010-06-15 12:30:00\n\nnote2, 2011-01-01T00:00:00\r\n",
            0,
            "^set 2 notes in /.*/notes\\.pnid: \"note1\" 2010-06-15 12:30:00\\.[0-9]{3}, \"note2\" "
            "2011-01-01 00:00:00\\.[0-9]{3}\n$",
            "^$",
            kNote1Set},
        Case{"import_unknown_is_refused",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nghost,2010-06-15 12:30:00\n",
             1,
             "^$",
             "^brimtick-cli: line 2: no note \"ghost\" in notes.pnid; use --create to add "
             "it\nnothing "
             "was written\n$",
             ""},
        Case{
            "import_every_bad_line",
            {"import", "-"},
            "note1\nnote2,2011-02-29 00:00:00\nx]y,2010-01-01 00:00:00\nnote1,2010-01-01 00:00:00\n"
            "NOTE1,2010-01-02 00:00:00\n,2010-01-01 00:00:00\n",
            1,
            "^$",
            "^brimtick-cli: line 1: expected ID,DATETIME or ID<tab>DATETIME \\(a line that starts "
            "with # is skipped; --delimiter names the separator\\)\nline 2: 2011-02-29 is not a "
            "valid date\n"
            "line 3: the note ID \"x\\]y\" cannot be used: it contains \"\\]\", which ends a "
            "section name\n"
            "line 5: note \"NOTE1\" is on line 4 with another date and time\nline 6: the note ID "
            "is "
            "empty\n"
            "nothing was written\n$",
            ""},
        // What the notes file refuses is named beside what a line refuses
        // on its own, whichever is found first.
        Case{"import_unknown_beside_a_bad_line",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nnote1,2010-06-16 12:30:00\nghost,2010-06-15 "
             "12:30:00\n日本,2010-06-15 12:30:00\n",
             1,
             "^$",
             "^brimtick-cli: line 2: note \"note1\" is on line 1 with another date and time\n"
             "line 3: no note \"ghost\" in notes.pnid; use --create to add it\n"
             "line 4: \"日本\" has characters that code page 1252 does not have[^\n]*\n"
             "nothing was written\n$",
             ""},
        Case{"import_unknown_beside_an_id_the_file_refuses",
             {"import", "-"},
             "ghost,2010-06-15 12:30:00\n日本,2010-06-15 12:30:00\nnote1,2010-06-15 "
             "12:30:00\n",
             1,
             "^$",
             "^brimtick-cli: line 1: no note \"ghost\" in notes.pnid; use --create to add it\n"
             "line 2: \"日本\" has characters that code page 1252 does not have[^\n]*\n"
             "nothing was written\n$",
             ""},
        Case{"import_same_twice_is_fine",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nnote1,2010-06-15T12:30:00\n",
             0,
             kSetNote1 + "\\.[0-9]{3} in /.*/notes\\.pnid\n$",
             "^$",
             kNote1Set},
        // Lines without milliseconds take the clock's, read once for them all.
        Case{"import_one_clock_for_all",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nnote2,2011-01-01 00:00:00\n",
             0,
             "^set 2 notes in .*: \"note1\" 2010-06-15 12:30:00\\.([0-9]{3}), \"note2\" "
             "2011-01-01 00:00:00\\.\\1\n$",
             "^$",
             kNote1Set},
        Case{"import_quoted_ids",
             {"import", "--create", "-"},
             "\"a,b\",2010-06-15 12:30:00\nc,d,2010-06-15 12:30:00\n",
             0,
             "^set 2 notes",
             "^$",
             kNotes + "[a,b]\r\ncreation=DA07060002000F000C001E000000"},
        Case{"import_dry_run",
             {"import", "--create", "--dry-run", "-"},
             "note2,2011-01-01 00:00:00\nnew,2010-06-15 12:30:00\nnote3,2010-06-15 12:30:00\n",
             0,
             "^note2\t2010-06-15 12:30:00\\.500\t2011-01-01 00:00:00\nnew\tnew note\t2010-06-15 "
             "12:30:00\n"
             "note3\tdamaged\t2010-06-15 12:30:00\nwould set 3 notes \\(1 new\\) in notes.pnid; "
             "nothing was written\n$",
             "^$",
             ""},
        // Five-digit years: the seconds still tell the two apart.
        Case{"import_same_note_another_second",
             {"import", "-"},
             "note1,30827-01-01 00:00:01\nnote1,30827-01-01 00:00:02\n",
             1,
             "^$",
             "line 2: note \"note1\" is on line 1 with another date and time\nnothing was "
             "written\n$",
             ""},
        Case{"import_nothing",
             {"import", "-"},
             "# nothing yet\n\n",
             0,
             "^nothing to import in the input; nothing was written\n$",
             "^$",
             ""},
        Case{"import_a_folder",
             {"import", "/"},
             "",
             1,
             "^$",
             "^brimtick-cli: cannot read /: it is a folder; nothing was written\n$",
             ""},
        // As many editors save a CSV file.
        Case{"import_utf8_mark",
             {"import", "-"},
             "\xEF\xBB\xBFnote1,2010-06-15 12:30:00\n",
             0,
             kSetNote1 + "\\.[0-9]{3} in /.*/notes\\.pnid\n$",
             "^$",
             kNote1Set},
        Case{"import_missing_file",
             {"import", "/nonexistent/list.csv"},
             "",
             1,
             "^$",
             "^brimtick-cli: cannot read /nonexistent/list.csv: No such file or directory; nothing "
             "was written\n$",
             ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// What list writes, read back by import: tabs or commas, milliseconds,
// quoted IDs, notes without a date, a header.
INSTANTIATE_TEST_SUITE_P(
    Backup, Command,
    testing::Values(
        Case{"import_a_listing",
             {"import", "-"},
             "ID\tcreated\nnote1\t2010-06-15 12:30:00.123\nNote2\tnone\nnote3\tdamaged\n",
             0,
             kSetNote1 +
                 "\\.123 in /.*/notes\\.pnid; skipped 2 lines of notes without a date \\(none or "
                 "damaged\\)\n$",
             "^brimtick-cli: line 1 \\(\"ID\\\\tcreated\"\\) is taken as a header and skipped\n$",
             kNote1Set + "7B00"},
        Case{"import_csv_header_after_comments",
             {"import", "-"},
             "# backup\n\nid,created\nnote1,2010-06-15 12:30:00.000\n",
             0,
             kSetNote1 + "\\.000 in /.*/notes\\.pnid\n$",
             "^brimtick-cli: line 3 \\(\"id,created\"\\) is taken as a header and skipped\n$",
             kNote1Set + "0000"},
        // Only the first line: a later one is a mistake, not column names.
        Case{"import_a_later_header",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nid,created\n",
             1,
             "^$",
             "^brimtick-cli: line 2: \"created\" is not a date and time: expected YYYY-MM-DD "
             "HH:MM:SS or YYYY-MM-DD HH:MM:SS\\.mmm; only the first line can be a header, and a "
             "line that starts with # is skipped\nnothing was written\n$",
             ""},
        // A first line with a digit in its date is a date gone wrong.
        Case{"import_a_bad_first_date",
             {"import", "-"},
             "note1,2010-06-15 12:30\n",
             1,
             "^$",
             "^brimtick-cli: line 1: \"2010-06-15 12:30\" is not a date and time: expected "
             "YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS\\.mmm; a spreadsheet seems to have "
             "reformatted it: [^\n]*\nnothing was written\n$",
             ""},
        // As a spreadsheet that quotes every field saves it.
        Case{"import_every_field_quoted",
             {"import", "-"},
             "\"id\",\"created\"\n\"note1\",\"2010-06-15 12:30:00.123\"\n",
             0,
             kSetNote1 + "\\.123 in /.*/notes\\.pnid\n$",
             "^brimtick-cli: line 1 \\(\"\\\"id\\\",\\\"created\\\"\"\\) is taken as a header and "
             "skipped\n$",
             kNote1Set + "7B00"},
        Case{"import_only_notes_without_a_date",
             {"import", "-"},
             "note1\tnone\nnote3,damaged\n",
             0,
             "^nothing to import in the input; skipped 2 lines of notes without a date \\(none "
             "or damaged\\); nothing was written\n$",
             "^$",
             ""},
        Case{"import_quoted_escapes",
             {"import", "--create", "-"},
             "\"t\\tab \"\"x\"\"\\\\y\\x41\"\t2010-06-15 12:30:00.500\n",
             0,
             "^set \"t\\\\tab \"x\"\\\\yA\" to 2010-06-15 12:30:00\\.500 in /.*/notes\\.pnid\n$",
             "^$",
             kNotes + "[t\tab \"x\"\\yA]\r\ncreation=DA07060002000F000C001E000000F401"},
        Case{"import_bad_quoted_ids",
             {"import", "--create", "-"},
             "\"a\\qb\",2010-06-15 12:30:00\n\"open,2010-06-15 12:30:00\n\"a\"b,2010-06-15 "
             "12:30:00\n\"end\\\n",
             1,
             "^$",
             "^brimtick-cli: line 1: \"\\\\q\" in a quoted ID is not an escape; write \\\\\\\\ for "
             "a backslash\nline 2: the quoted ID has no closing quote\nline 3: expected a comma "
             "or a tab after the quoted ID\nline 4: the quoted ID has no closing quote\nnothing "
             "was written\n$",
             ""},
        Case{"import_same_note_another_millisecond",
             {"import", "-"},
             "note1,2010-06-15 12:30:00.100\nnote1,2010-06-15 12:30:00\nnote1,2010-06-15 "
             "12:30:00.200\n",
             1,
             "^$",
             "^brimtick-cli: line 3: note \"note1\" is on line 1 with another date and "
             "time\nnothing was written\n$",
             ""},
        // Agreeing to the second, the line that gives the milliseconds wins.
        Case{"import_same_note_with_and_without_milliseconds",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nnote1,2010-06-15 12:30:00.042\n",
             0,
             kSetNote1 + "\\.042 in /.*/notes\\.pnid\n$",
             "^$",
             kNote1Set + "2A00"},
        Case{"import_dry_run_milliseconds",
             {"import", "--dry-run", "-"},
             "id,created\nnote1\t2010-06-15 12:30:00.250\nnote3\tdamaged\n",
             0,
             "^note1\tnone\t2010-06-15 12:30:00\\.250\nwould set 1 note \\(0 new\\) in "
             "notes.pnid; skipped 1 line of notes without a date \\(none or damaged\\); nothing "
             "was written\n$",
             "^brimtick-cli: line 1 \\(\"id,created\"\\) is taken as a header and skipped\n$",
             ""},
        Case{"set_milliseconds",
             {"set", "--id", "note1", "2010-06-15 12:30:00.999"},
             "",
             0,
             kSetNote1 + "\\.999 in /.*/notes\\.pnid\n$",
             "^$",
             kNote1Set + "E703"},
        Case{"set_year_out_of_range",
             {"set", "--id", "note1", "99999-01-01 00:00:00"},
             "",
             2,
             "^$",
             "^brimtick-cli: 99999-01-01 is not a valid date: the year must be from 1601 to "
             "30827; nothing was written\n$",
             ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Usage, Command,
    testing::Values(
        Case{"no_command",
             {},
             "",
             2,
             "^$",
             "^brimtick-cli: a command is needed: set, get, list, import, from-files; see "
             "brimtick-cli --help\n$",
             ""},
        Case{"unknown_command",
             {"bogus"},
             "",
             2,
             "^$",
             "^brimtick-cli: there is no command \"bogus\"; the commands are set, get, list, "
             "import, from-files\n$",
             ""},
        Case{"unknown_option_first",
             {"--bogus"},
             "",
             2,
             "^$",
             "^brimtick-cli: \"--bogus\" is not an option of brimtick-cli; the commands are set, "
             "get, list, import, from-files\n$",
             ""},
        Case{"help", {"--help"}, "", 0, "set[^]*get[^]*list[^]*import", "^$", ""},
        Case{"set_help", {"set", "--help"}, "", 0, "--create", "^$", ""},
        Case{"import_help", {"import", "--help"}, "", 0, "--dry-run", "^$", ""},
        // The parser's own messages, in the program's form and on one line.
        Case{"unknown_option",
             {"list", "--frobnicate"},
             "",
             2,
             "^$",
             "^brimtick-cli: [^\n]*--frobnicate; see brimtick-cli --help\n$",
             ""},
        Case{"missing_argument",
             {"get"},
             "",
             2,
             "^$",
             "^brimtick-cli: ID is required; see brimtick-cli --help\n$",
             ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// Inputs as spreadsheets and shells write them.
INSTANTIATE_TEST_SUITE_P(
    Spreadsheets, Command,
    testing::Values(
        // brimtick-cli list > backup.csv in Windows PowerShell 5.1.
        Case{"import_powershell_listing",
             {"import", "-"},
             Utf16("note1\t2010-06-15 12:30:00.123\r\nNote2\t2010-06-15 12:30:00.500\r\n"
                   "note3\tdamaged\r\n"),
             0,
             "^set 2 notes in /.*/notes\\.pnid: \"note1\" 2010-06-15 12:30:00\\.123, \"Note2\" "
             "2010-06-15 12:30:00\\.500; skipped 1 line",
             "^$",
             kNote1Set + "7B00"},
        Case{"import_utf16_big_endian",
             {"import", "-"},
             Utf16("note1,2010-06-15 12:30:00.123\n", true),
             0,
             kSetNote1 + "\\.123 in",
             "^$",
             kNote1Set + "7B00"},
        Case{"import_utf16_cut_short",
             {"import", "-"},
             Utf16("note1,2010-06-15 12:30:00\n") + "x",
             1,
             "^$",
             "^brimtick-cli: the input is UTF-16LE \\(by its byte-order mark\\) but ends in half "
             "a character; nothing was written\n$",
             ""},
        // A lone surrogate would become another character, and another note.
        Case{"import_utf16_unpaired_surrogate",
             {"import", "-"},
             std::string("\xFF\xFE\x00\xD8n\x00", 6),
             1,
             "^$",
             "unpaired surrogate at byte 0; nothing was written\n$",
             ""},
        // A German spreadsheet's export: semicolons, a header, CRLF.
        Case{"import_semicolon_export",
             {"import", "-"},
             "ID;Erstellt\r\nnote1;2010-06-15 12:30:00\r\nNote2;\"2010-06-15 12:30:00.500\"\r\n",
             0,
             "^set 2 notes",
             "^brimtick-cli: line 1 \\(\"ID;Erstellt\"\\) is taken as a header and skipped\n$",
             kNote1Set},
        // A comma in an ID is no separator where the data uses semicolons.
        Case{"import_semicolon_id_with_comma",
             {"import", "--create", "-"},
             "a,b;2010-06-15 12:30:00\n",
             0,
             "^set \"a,b\" to",
             "^$",
             kNotes + "[a,b]\r\ncreation=DA07060002000F000C001E000000"},
        // The header is not the data: its commas do not decide.
        Case{"import_comma_header_semicolon_data",
             {"import", "-"},
             "id,created\nnote1;2010-06-15 12:30:00\n",
             0,
             kSetNote1,
             "taken as a header",
             kNote1Set},
        Case{"import_semicolon_line_without_one",
             {"import", "-"},
             "note1;2010-06-15 12:30:00\nnote2,2010-06-15 12:30:00\n",
             1,
             "^$",
             "^brimtick-cli: line 2: expected ID;DATETIME \\(a line that starts with # is "
             "skipped; --delimiter names the separator\\)\nnothing was written\n$",
             ""},
        Case{"import_delimiter_named",
             {"import", "--delimiter", ";", "-"},
             "id;created\nnote1;2010-06-15 12:30:00\n",
             0,
             kSetNote1,
             "taken as a header",
             kNote1Set},
        Case{"import_delimiter_tab",
             {"import", "--delimiter", "tab", "-"},
             "a,b\t2010-06-15 12:30:00\n",
             1,
             "^$",
             "no note \"a,b\"",
             ""},
        Case{"import_delimiter_not_in_the_file",
             {"import", "--delimiter", ",", "-"},
             "note1;2010-06-15 12:30:00\n",
             1,
             "^$",
             "^brimtick-cli: line 1: expected ID,DATETIME \\(a line",
             ""},
        Case{"import_delimiter_unknown",
             {"import", "--delimiter", "|", "-"},
             "",
             2,
             "^$",
             "^brimtick-cli: --delimiter: the separator is , ; or tab, not \"\\|\"",
             ""},
        // Empty columns after the date, and empty rows, as spreadsheets save them.
        Case{"import_empty_columns_and_rows",
             {"import", "-"},
             "note1,2010-06-15 12:30:00,,\r\n,,,\r\n\"Note2\",\"2010-06-15 "
             "12:30:00.500\",,\r\n;;\r\n",
             0,
             "^set 2 notes",
             "^$",
             kNote1Set},
        Case{"import_semicolon_empty_columns",
             {"import", "-"},
             ";;\nnote1;2010-06-15 12:30:00;;\n",
             0,
             kSetNote1,
             "^$",
             kNote1Set},
        // Dates as spreadsheets show and save them once they took them for dates.
        Case{"import_reformatted_dates",
             {"import", "-"},
             "note1;04.03.2011 05:06\nNote2;3/5/2011 6:07:08 AM\nnote3;2011/03/04 05:06:07\n",
             1,
             "^$",
             "^brimtick-cli: line 1: \"04\\.03\\.2011 05:06\" is not a date and time: expected "
             "YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS\\.mmm; a spreadsheet seems to have "
             "reformatted it: before saving, format the column as text or as yyyy-mm-dd "
             "hh:mm:ss\\.000, or import the listing without opening it in a spreadsheet\n"
             "line 2: \"3/5/2011 6:07:08 AM\" [^\n]*a spreadsheet seems to have reformatted it"
             "[^\n]*\nline 3: [^\n]*a spreadsheet seems[^\n]*\nnothing was written\n$",
             ""},
        // Not every bad date is a spreadsheet's.
        Case{"import_bad_date_without_hint",
             {"import", "-"},
             "note1,2010-06-15 12:30:00x\n",
             1,
             "^$",
             "is not a date and time: expected YYYY-MM-DD HH:MM:SS or YYYY-MM-DD "
             "HH:MM:SS\\.mmm\nnothing was written\n$",
             ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// A note whose ID begins with U+FEFF, first in the file: bare in a listing,
// its mark would be taken for the listing's own, and the restore would set
// the note without it.
TEST(Cli, AListingRestoresAnIdThatBeginsWithAByteOrderMark) {
    TempDir dir;
    Spit(dir / "notes.pnid", Utf16("[\uFEFFa]\r\n[a]\r\n"));
    ASSERT_EQ(Cli(dir, {"set",
                        "\xEF\xBB\xBF"
                        "a",
                        "2010-06-15 12:30:00.100"})
                  .exit_code,
              0);
    ASSERT_EQ(Cli(dir, {"set", "a", "2011-06-15 12:30:00.200"}).exit_code, 0);
    const std::string before = Slurp(dir / "notes.pnid");
    const RunResult listing = Cli(dir, {"list"});
    EXPECT_EQ(listing.out,
              "\"\xEF\xBB\xBF"
              "a\"\t2010-06-15 12:30:00.100\na\t2011-06-15 12:30:00.200\n");
    ASSERT_EQ(Cli(dir, {"set",
                        "\xEF\xBB\xBF"
                        "a",
                        "2012-01-01 00:00:00"})
                  .exit_code,
              0);
    ASSERT_EQ(Cli(dir, {"set", "a", "2012-01-01 00:00:00"}).exit_code, 0);
    const RunResult restore = Cli(dir, {"import", "-"}, listing.out);
    EXPECT_EQ(restore.exit_code, 0) << restore.err;
    EXPECT_EQ(Slurp(dir / "notes.pnid"), before);
}

// list --output writes UTF-8 into the file, whatever the shell would do
// with >, and never into the notes themselves.
TEST(Cli, ListIntoAFile) {
    TempDir dir;
    Spit(dir / "notes.pnid", kNotes);
    Spit(dir / "backup.csv", "an older, longer backup that the listing replaces\n");
    const RunResult listed = Cli(dir, {"list", "--csv", "--output", dir / "backup.csv"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(Slurp(dir / "backup.csv"),
              "note1,none\nNote2,2010-06-15 12:30:00.500\nnote3,damaged\n");

    const RunResult itself = Cli(dir, {"list", "--output", dir / "notes.pnid"});
    EXPECT_EQ(itself.exit_code, 2);
    EXPECT_EQ(itself.err,
              "brimtick-cli: --output names notes.pnid itself; a listing goes into a file of its "
              "own\n");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNotes);

    const RunResult nowhere = Cli(dir, {"list", "--output", dir / "no/such/folder.csv"});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(nowhere.err, "brimtick-cli: cannot write " + (dir / "no/such/folder.csv") +
                               ": No such file or directory\n");

    // A notes file that cannot be read leaves the old backup as it was.
    std::filesystem::remove(dir / "notes.pnid");
    EXPECT_EQ(Cli(dir, {"list", "--output", dir / "backup.csv"}).exit_code, 1);
    EXPECT_TRUE(Slurp(dir / "backup.csv").starts_with("note1,none"));
}

// The time from-files should take for a file: its birth time where the file
// system keeps one, else its last modification, in local time.
std::string FileTimeOf(const std::string& path) {
    struct statx status {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &status), 0);
    const bool birth = (status.stx_mask & STATX_BTIME) != 0;
    const statx_timestamp& time = birth ? status.stx_btime : status.stx_mtime;
    const auto seconds = static_cast<std::time_t>(time.tv_sec);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, ".%03d",
                  static_cast<int>(time.tv_nsec / 1000000));
    return std::string(text) + milliseconds + "\t" + (birth ? "birth time of" : "last modified,");
}

// A folder of the notes' own files, as a migration leaves it: each note's
// time from its file, other files said and skipped, nothing made unless
// --create, and all or nothing.
TEST(Cli, FromFilesSetsEachNoteFromItsFile) {
    TempDir dir;
    Spit(dir / "notes.pnid", kNotes);
    std::filesystem::create_directory(dir / "files");
    std::filesystem::create_directory(dir / "files/folder.txt");
    Spit(dir / "files/note1.txt", "shopping");
    Spit(dir / "files/NOTE2.md", "ideas");  // IDs match as the reader matches them
    Spit(dir / "files/stray.txt", "");
    const auto time_of = [&dir](const std::string& name) {
        const std::string time = FileTimeOf(dir / ("files/" + name));
        return std::pair{time.substr(0, time.find('\t')), time.substr(time.find('\t') + 1)};
    };
    const auto [note1, note1_how] = time_of("note1.txt");
    const auto [note2, note2_how] = time_of("NOTE2.md");

    const RunResult dry = Cli(dir, {"from-files", "--dry-run", dir / "files"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with("NOTE2\t2010-06-15 12:30:00.500\t" + note2 + "\t" + note2_how +
                                    " \"NOTE2.md\"\nnote1\tnone\t" + note1 + "\t" + note1_how +
                                    " \"note1.txt\"\nwould set 2 notes (0 new) in notes.pnid; "
                                    "from the birth times of the files"))
        << dry.out;
    EXPECT_TRUE(dry.out.ends_with("; skipped 1 file that names no note; nothing was written\n"))
        << dry.out;
    EXPECT_EQ(dry.err, "brimtick-cli: skipped \"stray.txt\": no note \"stray\" in notes.pnid\n");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNotes);

    const RunResult done = Cli(dir, {"from-files", dir / "files"});
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_TRUE(done.out.starts_with("set 2 notes in " + (dir / "notes.pnid") + ": \"NOTE2\" " +
                                     note2 + ", \"note1\" " + note1 + "; from the birth times"))
        << done.out;
    EXPECT_EQ(Cli(dir, {"list"}).out,
              "note1\t" + note1 + "\nNote2\t" + note2 + "\nnote3\tdamaged\n");

    // --create adds a note for every file.
    const RunResult created = Cli(dir, {"from-files", "--create", dir / "files"});
    EXPECT_EQ(created.exit_code, 0) << created.err;
    EXPECT_EQ(created.err, "");
    EXPECT_TRUE(Slurp(dir / "notes.pnid").find("[stray]\r\ncreation=") != std::string::npos);

    // Two files of one note with different times: nothing is written.
    const std::string before = Slurp(dir / "notes.pnid");
    Spit(dir / "files/note1.md", "");
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir / "files/note1.md").c_str(), old, 0);
    if (time_of("note1.md").first != note1) {
        const RunResult twice = Cli(dir, {"from-files", dir / "files"});
        EXPECT_EQ(twice.exit_code, 1);
        EXPECT_TRUE(twice.err.ends_with(
            "brimtick-cli: file \"note1.txt\": note \"note1\" is on file \"note1.md\" with "
            "another date and time\nnothing was written\n"))
            << twice.err;
        EXPECT_EQ(Slurp(dir / "notes.pnid"), before);
    }

    const RunResult nowhere = Cli(dir, {"from-files", dir / "nofolder"});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(nowhere.err, "brimtick-cli: there is no folder " + (dir / "nofolder") + "\n");
}

// Where the folder or the output is not what the user meant, the command says so.
// A write that stopped halfway may hold every note: no command says that
// there is no notes.pnid, nor makes one, before it has put the old copy
// back or named the copy it cannot prove complete.
TEST(Cli, NoCommandTakesAStoppedWritesNotesForMissing) {
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"get", "Note2"},
        {"set", "--id", "note1", "2011-01-01 08:00:00"},
        {"set", "--create", "--id", "n", "2011-01-01 08:00:00"},
        {"import", "-"},
        {"import", "--dry-run", "-"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        TempDir dir;
        Spit(dir / ".brimtick.lock", "");  // left by the writer
        Spit(dir / ".notes.pnid.5.bak", kNotes);
        const RunResult restored = Cli(dir, command, "note1,2011-01-01 08:00:00\n");
        EXPECT_EQ(restored.exit_code, 0) << restored.err;
        EXPECT_TRUE(Slurp(dir / "notes.pnid").starts_with("; my notes\r\n"))
            << Slurp(dir / "notes.pnid");
        EXPECT_EQ(test::Entries(dir.path()), std::vector<std::string>{"notes.pnid"});

        // Only what that write would have made, which may be torn.
        std::filesystem::remove(dir / "notes.pnid");
        Spit(dir / ".notes.pnid.5-1.tmp", kNotes);
        const RunResult named = Cli(dir, command, "note1,2011-01-01 08:00:00\n");
        EXPECT_EQ(named.exit_code, 1);
        EXPECT_EQ(
            named.err,
            "brimtick-cli: there is no notes.pnid in " + dir.path().string() +
                ", but a write that stopped halfway left its notes in " +
                (dir / "notes.pnid.5.new") +
                " (the notes as that write would have made them); rename the one "
                "to keep to notes.pnid, or remove them to start a new one" +
                (command[0] == "set" || command[0] == "import" ? "; nothing was written" : "") +
                "\n");
        EXPECT_EQ(test::Entries(dir.path()), std::vector<std::string>{"notes.pnid.5.new"});
    }
}

// A user who may write notes.pnid but does not own it, as the platform's
// own routine lets them: brimtick-cli writes in place, after keeping a
// copy, and says where the copy is.
TEST(Cli, WritesInPlaceAFileTheUserMayWriteButDoesNotOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "shared";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    const std::filesystem::path notes = folder / "notes.pnid";
    Spit(notes, kNotes);
    ASSERT_EQ(::chown(notes.c_str(), 4321, 4321), 0);
    std::filesystem::permissions(notes, std::filesystem::perms(0666));
    const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                "--regid=65534", "--clear-groups", BRIMTICK_CLI};
    auto set = as_nobody;
    set.insert(set.end(),
               {"set", "--dir", folder.string(), "--id", "note1", "2011-01-01 08:00:00"});
    const RunResult result = test::Run(set);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err,
              "brimtick-cli: notes.pnid belongs to user 4321, so notes.pnid was "
              "written in place, as the platform's own routine writes it; its notes "
              "as they were are kept in " +
                  (folder / "notes.pnid.old").string() + "\n");
    EXPECT_EQ(Slurp(folder / "notes.pnid.old"), kNotes);
    struct stat now {};
    ASSERT_EQ(::stat(notes.c_str(), &now), 0);
    EXPECT_EQ(now.st_uid, 4321u);
    auto get = as_nobody;
    get.insert(get.end(), {"get", "--dir", folder.string(), "note1"});
    EXPECT_TRUE(test::Run(get).out.starts_with("2011-01-01 08:00:00."));
}

TEST(Cli, AnswersForWhatIsNotThere) {
    TempDir dir;
    // An unset variable in a script would write beside the program.
    const RunResult empty_dir = test::Run({BRIMTICK_CLI, "list", "--dir", ""});
    EXPECT_EQ(empty_dir.exit_code, 2);
    EXPECT_EQ(empty_dir.err, "brimtick-cli: --dir needs a folder\n");

    // A mistyped --dir is named as what it is, not as a missing notes file.
    Spit(dir / "afile", "");
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"get", "note1"}, {"set", "--create", "--id", "n", "2010-06-15 12:30:00"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        for (const std::string& folder : {dir / "afile", dir / "nodir"}) {
            std::vector<std::string> args = {BRIMTICK_CLI, command[0], "--dir", folder};
            args.insert(args.end(), command.begin() + 1, command.end());
            const RunResult result = test::Run(args);
            EXPECT_EQ(result.exit_code, 1);
            // A refused write says so; what only reads does not.
            const std::string written = command[0] == "set" ? "; nothing was written" : "";
            EXPECT_EQ(result.err,
                      (folder.ends_with("afile")
                           ? "brimtick-cli: " + folder +
                                 " is a file, not a folder; --dir names the folder of notes.pnid"
                           : "brimtick-cli: there is no folder " + folder) +
                          written + "\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "nodir"));
    std::filesystem::remove(dir / "afile");

    const RunResult no_notes = Cli(dir, {"set", "--id", "x", "2010-06-15 12:30:00"});
    EXPECT_EQ(no_notes.exit_code, 1);
    EXPECT_EQ(no_notes.err, "brimtick-cli: there is no notes.pnid in " + dir.path().string() +
                                "; use --create to make it; nothing was written\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.pnid"));

    // Nothing to import leaves the file as it was, not a new copy of it.
    Spit(dir / "notes.pnid", kNotes);
    struct stat before {
    }, after{};
    ::stat((dir / "notes.pnid").c_str(), &before);
    EXPECT_EQ(Cli(dir, {"import", "/dev/null"}).exit_code, 0);
    ::stat((dir / "notes.pnid").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Output that cannot be written is a failure.
    const RunResult full = test::Run(
        {"/bin/sh", "-c",
         std::string(BRIMTICK_CLI) + " list --dir '" + dir.path().string() + "' > /dev/full"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "brimtick-cli: cannot write the output: No space left on device\n");
    const RunResult help =
        test::Run({"/bin/sh", "-c", std::string(BRIMTICK_CLI) + " --help > /dev/full"});
    EXPECT_EQ(help.exit_code, 1);
    EXPECT_EQ(help.err, "brimtick-cli: cannot write the output: No space left on device\n");

    // A folder as standard input is an input that cannot be read, not an empty one.
    const RunResult folder = test::Run(
        {"/bin/sh", "-c",
         std::string(BRIMTICK_CLI) + " import --dir '" + dir.path().string() + "' - < /"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err,
              "brimtick-cli: cannot read the input: it is a folder; nothing was written\n");
    EXPECT_EQ(folder.out, "");
}

// The notes were set, but the output that says so is lost: the error says both.
TEST(Cli, AnImportWhoseOutputFailsSaysWhatItSet) {
    TempDir dir;
    Spit(dir / "notes.pnid", kNotes);
    Spit(dir / "list.csv", "note1,2010-06-15 12:30:00\n");
    const RunResult full =
        test::Run({"/bin/sh", "-c",
                   std::string(BRIMTICK_CLI) + " import --dir '" + dir.path().string() + "' '" +
                       (dir / "list.csv") + "' > /dev/full"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_TRUE(std::regex_match(full.err, std::regex("brimtick-cli: set \"note1\" to 2010-06-15 "
                                                      "12:30:00\\.[0-9]{3} in .*/notes\\.pnid, but "
                                                      "cannot write the output: No space left on "
                                                      "device\n")))
        << full.err;
    EXPECT_TRUE(Slurp(dir / "notes.pnid").starts_with(kNote1Set));
}

// Runs brimtick-cli with `input` as its standard input, whatever kind of
// file that is; output and errors go through files.
RunResult CliReading(const TempDir& dir, const std::vector<std::string>& args, int input) {
    TempDir streams;
    const std::string out = streams / "out", err = streams / "err";
    std::vector<std::string> argv = {BRIMTICK_CLI, args[0], "--dir", dir.path()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const pid_t child = ::fork();
    if (child == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(input, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(out),
            Slurp(err)};
}

// A read that fails after the first 8 KB of the input: the part read is not
// the input, so nothing of it is set. A stream socket whose peer closed with
// data unread hands over what was sent, then fails with ECONNRESET: a real
// read error, at a known place, with no timing involved.
TEST(Cli, AnInputThatFailsHalfWayWritesNothing) {
    TempDir dir;
    Spit(dir / "notes.pnid", kNotes);
    std::string csv;
    while (csv.size() < 8192) csv += "note1,2010-06-15 12:30:00\nnote2,2011-01-01 00:00:00\n";
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(::write(ends[1], csv.data(), csv.size()), static_cast<ssize_t>(csv.size()));
    ASSERT_EQ(::write(ends[0], "x", 1), 1);  // left unread by the closing end
    ::close(ends[1]);
    const RunResult result = CliReading(dir, {"import", "-"}, ends[0]);
    ::close(ends[0]);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "brimtick-cli: cannot read the input: Connection reset by peer; nothing was "
              "written\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNotes);
}

// Whatever a message quotes of the input (a date, an ID, a file name, an
// argument) reaches the terminal escaped: a NUL does not cut it short and an
// escape sequence does not act.
TEST(Cli, MessagesShowTheInputEscaped) {
    using namespace std::string_literals;
    struct Row {
        std::vector<std::string> args;
        std::string input;
        std::string shown;  // in the message
    };
    const std::vector<Row> rows = {
        {{"import", "-"}, "note1,2010-06-15\0 12:30:00\n"s, "line 1: \"2010-06-15\\0 12:30:00\""},
        {{"import", "-"},
         "note1,\x1B[2J2010-06-15 12:30\n",
         "line 1: \"\\x1B[2J2010-06-15 12:30\""},
        {{"import", "-"}, "a\x1B[31mb,2010-06-15 12:30:00\n", "line 1: no note \"a\\x1B[31mb\" in"},
        {{"set", "--id", "note1", "2010-06-15\r12:30:00"}, "", "\"2010-06-15\\r12:30:00\""},
        {{"get", "no\x07te\x1B[5m"}, "", "no note \"no\\x07te\\x1B[5m\" in"},
        {{"import", "/nonexistent/\x1B[2J.csv"}, "", "cannot read /nonexistent/\\x1B[2J.csv:"},
        {{"list", "\x1B[31m"}, "", "\\x1B[31m"},
        // A C1 control (here CSI, U+009B), which terminals obey as ESC [,
        // and a byte that is not UTF-8.
        {{"get",
          "c1\xC2\x9B"
          "31m"},
         "",
         "\"c1\\xC2\\x9B31m\""},
        {{"get", "latin\xE9"}, "", "\"latin\\xE9\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        TempDir dir;
        Spit(dir / "notes.pnid", kNotes);
        const RunResult result = Cli(dir, row.args, row.input);
        EXPECT_NE(result.exit_code, 0);
        EXPECT_NE(result.err.find(row.shown), std::string::npos) << result.err;
        for (const char c : result.err) {
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << result.err;
        }
        EXPECT_EQ(result.err.find("\xC2\x9B"), std::string::npos) << result.err;
        EXPECT_EQ(Slurp(dir / "notes.pnid"), kNotes);
    }
    // A folder named by the user, in a message of the file layer.
    TempDir dir;
    const RunResult folder = test::Run({BRIMTICK_CLI, "set", "--dir", dir / "\x1B[2J", "--create",
                                        "--id", "n", "2010-06-15 12:30:00"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_NE(folder.err.find(dir.path().string() + "/\\x1B[2J"), std::string::npos) << folder.err;
    EXPECT_EQ(folder.err.find('\x1B'), std::string::npos) << folder.err;
}

// Each line of list is one ID and one time, whatever the names hold.
// Here the code page is not known, and names are listed as the file's bytes
// (in a known one they are converted: see AListingRestoresEveryNoteExactly).
TEST(Cli, ListEscapesWhatWouldBreakItsLines) {
    setenv("LC_ALL", "xx_YY.UTF-8", 1);
    TempDir dir;
    Spit(dir / "notes.pnid",
         "[a\tb]\r\n[red\x1B[31m]\r\n[back\\slash]\r\n[A\tB]\r\n[a,\"b\"]\r\n[#1]\r\n[Grüße]\r\n"
         "[c1\xC2\x9B]\r\n[latin\xE9]\r\n");
    const RunResult list = Cli(dir, {"list"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out,
              "\"a\\tb\"\tnone\n\"red\\x1B[31m\"\tnone\n\"back\\\\slash\"\tnone\n"
              "\"a,\"\"b\"\"\"\tnone\n\"#1\"\tnone\nGrüße\tnone\n\"c1\\xC2\\x9B\"\tnone\n"
              "\"latin\\xE9\"\tnone\n");
    const RunResult csv = Cli(dir, {"list", "--csv"});
    EXPECT_EQ(csv.exit_code, 0);
    EXPECT_EQ(csv.out,
              "\"a\\tb\",none\n\"red\\x1B[31m\",none\n\"back\\\\slash\",none\n"
              "\"a,\"\"b\"\"\",none\n\"#1\",none\nGrüße,none\n\"c1\\xC2\\x9B\",none\n"
              "\"latin\\xE9\",none\n");
    setenv("LC_ALL", "C.UTF-8", 1);
}

// A backup restores exactly: list, other dates set since, import of the
// listing, and the file is byte for byte what it was, every record's 16
// bytes with it, whatever the IDs hold. Through both forms of list, in
// UTF-16LE and in 8-bit files of three code pages.
TEST(Cli, AListingRestoresEveryNoteExactly) {
    const auto record = [](int year, unsigned month, unsigned day, int hour, int minute, int second,
                           int ms) {
        const auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
        return CreationRecord{u16(year),   u16(month), DayOfWeek(year, month, day),
                              u16(day),    u16(hour),  u16(minute),
                              u16(second), u16(ms)};
    };
    const std::vector<std::pair<std::string, CreationRecord>> ascii = {
        {"plain", record(2010, 6, 15, 12, 30, 0, 500)},
        {"a,b", record(2024, 3, 1, 10, 20, 30, 123)},
        {"say \"hi\"", record(1601, 1, 1, 0, 0, 0, 0)},
        {"t\tab", record(30827, 12, 31, 23, 59, 59, 999)},
        {"back\\slash", record(2000, 2, 29, 1, 2, 3, 4)},
        {"\\x41 and \\t as typed", record(2001, 1, 1, 0, 0, 1, 10)},
        {"#hash", record(2002, 2, 2, 2, 2, 2, 200)},
        {"esc\x1B[31m", record(2003, 3, 3, 3, 3, 3, 303)},
        {"d\x7F"
         "el v\vt f\ft",
         record(2004, 4, 4, 4, 4, 4, 404)},
        {"trailing,", record(2005, 5, 5, 5, 5, 5, 505)},
        {"\"", record(2006, 6, 6, 6, 6, 6, 606)},
        {"none", record(2007, 7, 7, 7, 7, 7, 707)},
        {"a[b;c=d", record(2008, 8, 8, 8, 8, 8, 808)},
    };
    const std::vector<std::pair<std::string, CreationRecord>> wide = {
        {"Grüße", record(2009, 9, 9, 9, 9, 9, 909)},
        {"日本,語 \"x\"", record(2011, 11, 11, 11, 11, 11, 111)},
        {"emoji 😀\ttab", record(2012, 12, 12, 12, 12, 12, 12)},
        {"c1 \xC2\x85 and \xC2\x9B", record(2013, 1, 13, 13, 13, 13, 113)},
    };
    // Names in each code page; Turkish has letters that fold to ASCII ones.
    struct Encoding {
        const char* name;
        unsigned code_page;  // 0 for UTF-16LE
        std::vector<std::pair<std::string, CreationRecord>> names;
    };
    const Encoding encodings[] = {
        {"8-bit, ASCII", 1252, {}},
        {"UTF-16LE", 0, wide},
        {"8-bit, 1252",
         1252,
         {{"Grüße", record(2009, 9, 9, 9, 9, 9, 909)},
          {"Überweisung, \"bezahlt\"", record(2013, 1, 2, 3, 4, 5, 6)},
          {"ÿ\tœ", record(2014, 1, 2, 3, 4, 5, 7)}}},
        {"8-bit, 1251", 1251, {{"Заметка, №1", record(2015, 1, 2, 3, 4, 5, 8)}}},
        {"8-bit, 1254",
         1254,
         {{"Iğdır", record(2016, 1, 2, 3, 4, 5, 9)},
          {"İstanbul", record(2017, 1, 2, 3, 4, 5, 10)}}},
    };
    for (const auto& encoding : encodings) {
        auto notes = ascii;
        notes.insert(notes.end(), encoding.names.begin(), encoding.names.end());
        std::string text = "; notes\r\n[nodate]\r\ntitle=x\r\n";
        // Sections without a name, which no command can name, stay as they
        // are and refuse no restore of the rest.
        const std::string valid = FormatStructValue(ToBytes(record(2010, 6, 15, 12, 30, 0, 500)));
        text += "[]\r\ncreation=" + valid + "\r\n[ ]\r\ncreation=" + valid + "\r\n";
        for (const auto& [id, r] : notes) {
            const RecordBytes bytes = ToBytes(r);
            text += "[" + id + "]\r\ntitle=t\r\ncreation=" + FormatStructValue(bytes) + "\r\n";
        }
        // Damaged: no hex, and a well-formed record of no real time.
        const RecordBytes no_time = ToBytes({2010, 6, 2, 15, 12, 30, 0, 1000});
        text += "[broken]\r\ncreation=NOT HEX\r\n[late]\r\ncreation=" + FormatStructValue(no_time) +
                "\r\n";
        const std::u16string units = Utf8ToUtf16(text).value();
        std::string file;
        if (encoding.code_page == 0) {
            file = "\xFF\xFE";
            for (const char16_t c : units)
                file += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        } else {
            file = CodePage(encoding.code_page).Encode(units).value();
        }
        const std::string code_page = std::to_string(encoding.code_page);
        UseCodePage(encoding.code_page == 0 ? 1252 : encoding.code_page);
        for (const bool csv : {false, true}) {
            SCOPED_TRACE(std::string(encoding.name) + (csv ? ", --csv" : ""));
            TempDir dir;
            Spit(dir / "notes.pnid", file);
            std::vector<std::string> list = {"list", "--codepage", code_page};
            if (encoding.code_page == 0) list.resize(1);
            if (csv) list.push_back("--csv");
            const RunResult backup = Cli(dir, list);
            ASSERT_EQ(backup.exit_code, 0) << backup.err;
            Spit(dir / "backup.csv", backup.out);

            std::vector<NoteCreation> other;
            for (const auto& [id, r] : notes) other.push_back({id, record(1999, 1, 2, 3, 4, 5, 6)});
            WriteNoteCreations(dir / "notes.pnid", other);
            ASSERT_NE(Slurp(dir / "notes.pnid"), file);

            std::vector<std::string> import = {"import", dir / "backup.csv"};
            if (encoding.code_page != 0) import.insert(import.end(), {"--codepage", code_page});
            const RunResult restore = Cli(dir, import);
            EXPECT_EQ(restore.exit_code, 0) << restore.err;
            // The first five notes named, the rest counted.
            EXPECT_TRUE(restore.out.starts_with("set " + std::to_string(notes.size()) +
                                                " notes in " + (dir / "notes.pnid") +
                                                ": \"plain\" 2010-06-15 12:30:00.500, "))
                << restore.out;
            EXPECT_TRUE(restore.out.ends_with(", \"back\\slash\" 2000-02-29 01:02:03.004 and " +
                                              std::to_string(notes.size() - 5) +
                                              " more; skipped 3 lines of notes without a date "
                                              "(none or damaged)\n"))
                << restore.out;
            EXPECT_EQ(restore.err, "");
            EXPECT_EQ(Slurp(dir / "notes.pnid"), file) << backup.out;
        }
    }
    UseCodePage(1252);
}

TEST(Cli, SetWithoutIdWritesWhatTheWindowWrites) {
    TempDir dir;
    ASSERT_EQ(Cli(dir, {"set", "2010-06-15 12:30:00"}).exit_code, 0);
    const std::string side = Slurp(dir / "creations.pn");
    EXPECT_TRUE(
        std::regex_match(side, std::regex("\\[Creations\\]\r\n2010\\.06\\.15_12-30-00_creation="
                                          "DA07060002000F000C001E000000[0-9A-F]{6}\r\n")))
        << side;
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.pnid"));
}

// Without --dir a command works in the folder it is run in, not beside the
// program: an installed copy is far from any notes.
TEST(Cli, WorksInTheCurrentFolderByDefault) {
    TempDir program, here, empty;
    std::filesystem::copy_file(BRIMTICK_CLI, program / "brimtick-cli");
    Spit(program / "notes.pnid", "[note2]\r\n");
    Spit(here / "notes.pnid", kNotes);
    const auto run_in = [&](const TempDir& folder, const std::string& args) {
        return test::Run({"/bin/sh", "-c",
                          "cd '" + folder.path().string() + "' && '" + (program / "brimtick-cli") +
                              "' " + args});
    };
    const RunResult get = run_in(here, "get note2");
    EXPECT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(get.out, "2010-06-15 12:30:00.500\n");

    ASSERT_EQ(run_in(here, "set --id note1 '2010-06-15 12:30:00'").exit_code, 0);
    EXPECT_TRUE(Slurp(here / "notes.pnid").starts_with(kNote1Set));
    EXPECT_EQ(Slurp(program / "notes.pnid"), "[note2]\r\n");

    const RunResult none = run_in(empty, "list");
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "brimtick-cli: there is no notes.pnid in " +
                            std::filesystem::canonical(empty.path()).string() + "\n");
}

TEST(Cli, ImportsIntoAUtf16FileAndReadsBack) {
    TempDir dir;
    std::string file = "\xFF\xFE";
    for (char c : std::string("[a]\r\n")) file += {c, '\0'};
    Spit(dir / "notes.pnid", file);
    ASSERT_EQ(
        Cli(dir, {"import", "--create", "-"}, "a,2010-06-15 12:30:00\nGrüße,2012-02-29 23:59:59\n")
            .exit_code,
        0);
    EXPECT_TRUE(Slurp(dir / "notes.pnid").starts_with(file));
    const RunResult list = Cli(dir, {"list"});
    EXPECT_TRUE(std::regex_match(
        list.out,
        std::regex("a\t2010-06-15 12:30:00\\.\\d{3}\nGrüße\t2012-02-29 23:59:59\\.\\d{3}\n")))
        << list.out;
}

// Where Windows and Wine would look for the note in different places, set
// and import refuse, with or without --create, naming the line.
TEST(Cli, RefusesWhereTheReadersWouldLookInDifferentPlaces) {
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[Überweisung]\r\ncreation=OLD\r\n"))
        utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const std::string umlaut =
        "notes.pnid line 1 \\(\"\\[Überweisung\\]\"\\) differs from \"überweisung\" only in "
        "the case of letters outside ASCII";
    struct Refusal {
        std::string file;
        std::vector<std::string> args;
        std::string input;
        std::string err;  // a regular expression
    };
    const std::string date = "2010-06-15 12:30:00";
    const Refusal cases[] = {
        {utf16, {"set", "--id", "überweisung", date}, "", umlaut},
        {utf16, {"set", "--id", "überweisung", "--create", date}, "", umlaut},
        {utf16, {"import", "-"}, "überweisung," + date + "\n", umlaut},
        // A dry run refuses what the real run would.
        {utf16, {"import", "--dry-run", "-"}, "überweisung," + date + "\n", umlaut},
        {utf16,
         {"import", "--create", "--dry-run", "-"},
         "Grüße," + date + "\nGRÜßE," + date + "\n",
         "\"Grüße\" and \"GRÜßE\" differ only in the case of letters outside ASCII"},
        {utf16, {"import", "--create", "-"}, "x," + date + "\nüberweisung," + date + "\n", umlaut},
        {utf16,
         {"import", "--create", "-"},
         "Grüße," + date + "\nGRÜßE," + date + "\n",
         "\"Grüße\" and \"GRÜßE\" differ only in the case of letters outside ASCII"},
        {std::string("[a\0x]\r\ncreation=OLD\r\n", 21),
         {"set", "--id", "a", "--create", date},
         "",
         "notes.pnid line 1 \\(\"\\[a\\\\0x\\]\"\\) is read differently by Windows and by "
         "Wine; nothing was written"},
        {std::string("[a\0x]\r\ncreation=OLD\r\n", 21),
         {"import", "--create", "--dry-run", "-"},
         "a," + date + "\n",
         "^brimtick-cli: notes.pnid line 1 \\(\"\\[a\\\\0x\\]\"\\) is read differently by "
         "Windows and by Wine; nothing was written\n$"},
        {"[shop]\r\n",
         {"set", "--id", "\tshop", "--create", date},
         "",
         "the note ID \"\\\\tshop\" cannot be used: it starts or ends with a tab"},
    };
    for (const auto& c : cases) {
        // Every argument, however many: "import -" has two.
        std::string trace;
        for (const auto& arg : c.args) trace += arg + " ";
        SCOPED_TRACE(trace + c.input);
        TempDir dir;
        Spit(dir / "notes.pnid", c.file);
        const RunResult result = Cli(dir, c.args, c.input);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(std::regex_search(result.err, std::regex(c.err))) << result.err;
        EXPECT_EQ(Slurp(dir / "notes.pnid"), c.file);
    }
}

// An import killed at any moment leaves the whole old file or the whole new one.
// An import stopped at any moment leaves the whole old file or the whole new
// one. Both outcomes must occur, or the signals missed the write. SIGKILL
// can leave a temporary file, which the next import clears away; SIGTERM
// and SIGINT leave none.
TEST(Cli, AnImportStoppedAtAnyMomentIsAllOrNothing) {
    TempDir dir;
    std::string notes, csv;
    for (int i = 0; i < 3000; ++i)
        notes += "[n" + std::to_string(i) + "]\r\ntitle=" + std::string(30, 'x') + "\r\n";
    for (int i = 0; i < 1000; ++i) csv += "n" + std::to_string(i * 3) + ",2012-02-29 23:59:59\n";
    Spit(dir / "list.csv", csv);
    // How long a whole import takes here, so that the signals fall before,
    // during and after its replace however busy the machine is.
    Spit(dir / "notes.pnid", notes);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Cli(dir, {"import", dir / "list.csv"}).exit_code, 0);
    const auto one_import = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    const std::vector<std::string> clean = {"list.csv", "notes.pnid"};
    std::mt19937 random(7);
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        int untouched = 0, updated = 0;
        // A machine that gets busier or quieter meanwhile moves the bound
        // until both outcomes have occurred.
        long longest = 2 * one_import;
        for (int round = 0; round < 200 && (untouched < 3 || updated < 3); ++round) {
            Spit(dir / "notes.pnid", notes);
            const pid_t child = ::fork();
            if (child == 0) {
                // Ends the program even where the test was started to ignore it.
                std::signal(signal, SIG_DFL);
                const std::string d = dir.path();
                const std::string list = dir / "list.csv";
                ::execl(BRIMTICK_CLI, BRIMTICK_CLI, "import", "--dir", d.c_str(), list.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::usleep(
                static_cast<useconds_t>(std::uniform_int_distribution<long>(0, longest)(random)));
            ::kill(child, signal);
            ::waitpid(child, nullptr, 0);
            if (signal != SIGKILL) {
                ASSERT_EQ(test::Entries(dir.path()), clean) << "round " << round;
            }
            const std::string now = Slurp(dir / "notes.pnid");
            if (now == notes) {
                ++untouched;
                if (updated < 3) longest += longest / 4;
                continue;
            }
            const auto profile = ReadProfile(now);
            ASSERT_EQ(profile.size(), 3000u) << "round " << round;
            for (int i = 0; i < 1000; ++i) {
                const std::string* value =
                    FindValue(profile[static_cast<std::size_t>(i * 3)], "creation");
                ASSERT_NE(value, nullptr) << "round " << round << ", note " << i * 3;
                ASSERT_EQ(DecodeCreation(*value).state, StoredCreation::State::kValid);
            }
            ++updated;
            if (untouched < 3) longest = std::max(longest - longest / 5, 1000L);
        }
        EXPECT_GE(untouched, 3) << "no signal came before the replace";
        EXPECT_GE(updated, 3) << "no signal came after the replace";
        Spit(dir / "notes.pnid", notes);
        ASSERT_EQ(Cli(dir, {"import", dir / "list.csv"}).exit_code, 0);
        EXPECT_EQ(test::Entries(dir.path()), clean);
    }
}

// Another writer (here a process that holds the folder's lock for three
// seconds) makes set wait: after a second it says so, naming the folder,
// and then writes.
TEST(Cli, SaysThatItWaitsForAnotherWriter) {
    TempDir top;
    // A folder whose name would act on the terminal, shown escaped.
    const std::filesystem::path dir = top.path() / "red\x1B[31m";
    std::filesystem::create_directory(dir);
    Spit(dir / ".brimtick.lock", "");
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const int fd = ::open((dir / ".brimtick.lock").c_str(), O_RDWR);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_len = 1;
        if (::fcntl(fd, F_SETLK, &range) != 0 || ::write(held[1], "y", 1) != 1) ::_exit(1);
        ::sleep(3);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(held[0], &answer, 1), 1);
    Spit(dir / "notes.pnid", kNotes);
    const RunResult result =
        test::Run({BRIMTICK_CLI, "set", "--dir", dir, "--id", "note1", "2010-06-15 12:30:00"});
    ::waitpid(other, nullptr, 0);
    ::close(held[0]);
    ::close(held[1]);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "brimtick-cli: waiting for another writer in " + top.path().string() +
                              "/red\\x1B[31m...\n");
    EXPECT_TRUE(Slurp(dir / "notes.pnid").starts_with(kNote1Set));
}

// A notes file or an input larger than the memory the program may take
// ends with a message and exit status 1, not an abort, and nothing written.
TEST(Cli, MoreThanTheMemoryItMayTakeIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
#endif
    TempDir dir;
    Spit(dir / "big.csv", "");
    std::filesystem::resize_file(dir / "big.csv", 200 << 20);  // sparse: no disk taken
    const auto limited = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"/bin/sh", "-c", "ulimit -v 100000; exec \"$0\" \"$@\"", BRIMTICK_CLI});
        return test::Run(args);
    };
    const std::string larger = " is larger than this program may take";
    Spit(dir / "notes.pnid", kNotes);
    const RunResult import = limited({"import", "--dir", dir.path(), dir / "big.csv"});
    EXPECT_EQ(import.exit_code, 1);
    EXPECT_EQ(import.err, "brimtick-cli: not enough memory: " + (dir / "big.csv") + larger +
                              "; nothing was written\n");
    EXPECT_EQ(Slurp(dir / "notes.pnid"), kNotes);
    std::filesystem::rename(dir / "big.csv", dir / "notes.pnid");
    const RunResult set = limited({"set", "--dir", dir.path(), "--id", "a", "2010-06-15 12:30:00"});
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_EQ(set.err,
              "brimtick-cli: not enough memory: notes.pnid" + larger + "; nothing was written\n");
    const RunResult list = limited({"list", "--dir", dir.path()});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.err, "brimtick-cli: not enough memory: notes.pnid" + larger + "\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "notes.pnid"), 200u << 20);
    // A listing into a file that fails partway, notes listed before a line
    // too long to read, leaves the older listing as it was.
    Spit(dir / "notes.pnid", "[a]\r\ncreation=1\r\n[b]\r\n;");
    std::filesystem::resize_file(dir / "notes.pnid", 200 << 20);
    Spit(dir / "backup.csv", "a\t2010-06-15 12:30:00.000\n");
    const RunResult into = limited({"list", "--dir", dir.path(), "--output", dir / "backup.csv"});
    EXPECT_EQ(into.exit_code, 1);
    EXPECT_EQ(into.err, "brimtick-cli: not enough memory: notes.pnid" + larger + "\n");
    EXPECT_EQ(Slurp(dir / "backup.csv"), "a\t2010-06-15 12:30:00.000\n");
}

// A current folder deeper than the system takes a path still works.
TEST(Cli, WorksInACurrentFolderDeeperThanAPathMayBe) {
    TempDir dir;
    // Made and entered a step at a time, since a path that long cannot be
    // given at once; removed by rm, which goes down the same way.
    const std::string script =
        "cd \"$0\" && for i in $(seq 45); do mkdir " + std::string(100, 'd') + " && cd " +
        std::string(100, 'd') +
        " || exit 9; done; printf '[a]\\r\\n' > notes.pnid; "
        "\"$1\" set --id a '2010-06-15 12:30:00' && \"$1\" list; s=$?; "
        "head -c 32 notes.pnid > \"$0/head\"; cd \"$0\" && rm -rf d*; exit $s";
    const RunResult run = test::Run({"/bin/bash", "-c", script, dir.path().string(), BRIMTICK_CLI});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\na\t2010-06-15 12:30:00."), std::string::npos) << run.out;
    EXPECT_EQ(Slurp(dir / "head"), "[a]\r\ncreation=DA07060002000F000C");
}

}  // namespace
}  // namespace brimtick
