// brimtick-cli run as a user runs it: exit codes, output, errors and the
// files it leaves.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <regex>

#include "creation_writer.h"
#include "profile_text.h"
#include "support.h"

namespace brimtick {
namespace {

using test::RunResult;
using test::Slurp;
using test::Spit;
using test::TempDir;

const std::string kNotes =
    "; my "
    "notes\r\n[note1]\r\ntitle=Shopping\r\n[Note2]\r\ncreation="
    "DA07060002000F000C001E000000F40117\r\n"
    "[note3]\r\ncreation=NOT HEX\r\n";

const std::string kNote1Set =
    "; my notes\r\n[note1]\r\ntitle=Shopping\r\ncreation=DA07060002000F000C001E000000";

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
    if (!args.empty() && args[0] != "--help" && args[0] != "bogus")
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
             "^$",
             "^$",
             kNote1Set},
        Case{"set_unknown_note",
             {"set", "--id", "nope", "2010-06-15 12:30:00"},
             "",
             1,
             "^$",
             "^brimtick-cli: no note nope in notes.pnid; use --create to add it\n$",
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
             "^brimtick-cli: 2011-02-29 is not a valid date\n$",
             ""},
        Case{"set_bad_shape",
             {"set", "--id", "note2", "15.06.2010 12:30"},
             "",
             2,
             "",
             "is not a date and time like 2010-06-15 12:30:00",
             ""},
        Case{"set_hostile_id",
             {"set", "--id", "a]b", "--create", "2010-06-15 12:30:00"},
             "",
             1,
             "",
             "the note ID \"a\\]b\" cannot be used: it contains \"\\]\"",
             ""},
        Case{"set_non_ascii_id",
             {"set", "--id", "Grüße", "--create", "2010-06-15 12:30:00"},
             "",
             1,
             "",
             "outside ASCII",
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
        Case{"set_missing_date", {"set", "--id", "note1"}, "", 2, "", "DATETIME is required", ""}),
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
             "^brimtick-cli: no note note9 in notes.pnid\n$",
             ""},
        Case{"get_no_value",
             {"get", "note1"},
             "",
             1,
             "^$",
             "^brimtick-cli: note note1 has no creation time\n$",
             ""},
        Case{"get_damaged",
             {"get", "note3"},
             "",
             1,
             "^$",
             "^brimtick-cli: the creation time of note note3 is damaged: NOT HEX\n$",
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
        Case{"import_all_known",
             {"import", "-"},
             "# restored\nnote1,2010-06-15 12:30:00\n\nnote2, 2011-01-01T00:00:00\r\n",
             0,
             "^set 2 notes in notes.pnid\n$",
             "^$",
             kNote1Set},
        Case{"import_unknown_is_refused",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nghost,2010-06-15 12:30:00\n",
             1,
             "^$",
             "^brimtick-cli: line 2: no note ghost in notes.pnid; use --create to add it\nnothing "
             "was written\n$",
             ""},
        Case{
            "import_every_bad_line",
            {"import", "-"},
            "note1\nnote2,2011-02-29 00:00:00\nx]y,2010-01-01 00:00:00\nnote1,2010-01-01 00:00:00\n"
            "NOTE1,2010-01-02 00:00:00\n,2010-01-01 00:00:00\n",
            1,
            "^$",
            "^brimtick-cli: line 1: expected ID,DATETIME\nline 2: 2011-02-29 is not a valid date\n"
            "line 3: the note ID \"x\\]y\" cannot be used: it contains \"\\]\", which ends a "
            "section name\n"
            "line 5: note NOTE1 is on line 4 with another date and time\nline 6: the note ID is "
            "empty\n"
            "nothing was written\n$",
            ""},
        Case{"import_same_twice_is_fine",
             {"import", "-"},
             "note1,2010-06-15 12:30:00\nnote1,2010-06-15T12:30:00\n",
             0,
             "^set 1 notes",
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
             "line 2: note note1 is on line 1 with another date and time\nnothing was written\n$",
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
             "^brimtick-cli: cannot read /: it is a folder\n$",
             ""},
        // As many editors save a CSV file.
        Case{"import_utf8_mark",
             {"import", "-"},
             "\xEF\xBB\xBFnote1,2010-06-15 12:30:00\n",
             0,
             "^set 1 notes in notes.pnid\n$",
             "^$",
             kNote1Set},
        Case{"import_missing_file",
             {"import", "/nonexistent/list.csv"},
             "",
             1,
             "^$",
             "^brimtick-cli: cannot read /nonexistent/list.csv: No such file or directory\n$",
             ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Usage, Command,
    testing::Values(Case{"no_command", {}, "", 2, "^$", "A subcommand is required", ""},
                    Case{"unknown_command", {"bogus"}, "", 2, "^$", "subcommand", ""},
                    Case{"help", {"--help"}, "", 0, "set[^]*get[^]*list[^]*import", "^$", ""},
                    Case{"set_help", {"set", "--help"}, "", 0, "--create", "^$", ""},
                    Case{"import_help", {"import", "--help"}, "", 0, "--dry-run", "^$", ""},
                    Case{
                        "unknown_option", {"list", "--frobnicate"}, "", 2, "^$", "frobnicate", ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// Where the folder or the output is not what the user meant, the command says so.
TEST(Cli, AnswersForWhatIsNotThere) {
    TempDir dir;
    // An unset variable in a script would write beside the program.
    const RunResult empty_dir = test::Run({BRIMTICK_CLI, "list", "--dir", ""});
    EXPECT_EQ(empty_dir.exit_code, 2);
    EXPECT_EQ(empty_dir.err, "brimtick-cli: --dir needs a folder\n");

    const RunResult no_notes = Cli(dir, {"set", "--id", "x", "2010-06-15 12:30:00"});
    EXPECT_EQ(no_notes.exit_code, 1);
    EXPECT_EQ(no_notes.err, "brimtick-cli: there is no notes.pnid in " + dir.path().string() +
                                "; use --create to make it\n");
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
}

// Each line of list is one ID and one time, whatever the names hold.
TEST(Cli, ListEscapesWhatWouldBreakItsLines) {
    TempDir dir;
    Spit(dir / "notes.pnid", "[a\tb]\r\n[red\x1B[31m]\r\n[back\\slash]\r\n[A\tB]\r\n");
    const RunResult list = Cli(dir, {"list"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out, "a\\tb\tnone\nred\\x1B[31m\tnone\nback\\\\slash\tnone\n");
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

TEST(Cli, WorksBesideItsOwnExecutableByDefault) {
    TempDir dir;
    std::filesystem::copy_file(BRIMTICK_CLI, dir / "brimtick-cli");
    Spit(dir / "notes.pnid", kNotes);
    const RunResult result = test::Run({dir / "brimtick-cli", "get", "note2"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "2010-06-15 12:30:00.500\n");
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

}  // namespace
}  // namespace brimtick
