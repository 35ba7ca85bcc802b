// Our writes checked against the platform's own profile routines, run under
// Wine by a Windows program of ours (tools/profile_oracle.cpp). For each
// fixture and note ID, three copies of the fixture are made: one left alone,
// one written by us, one written by the platform. Then the platform's reader
// must read our record back, see everything else as before, and see in our
// file just what it sees in the one it wrote itself.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "code_page.h"
#include "creation_record.h"
#include "creation_writer.h"
#include "profile_codec.h"
#include "profile_splice.h"
#include "support.h"

namespace brimtick {
namespace {

using namespace std::string_literals;
using test::FromHex;
using test::Hex;
using test::TempDir;

[[maybe_unused]] const bool kLatin1 = (UseCodePage(1252), true);

// What the platform's reader lists: each section name with the lines
// GetPrivateProfileSectionW gives for it.
using ReaderView = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::string WinPath(const std::string& path) {
    std::string out = "Z:" + path;
    for (char& c : out) c = c == '/' ? '\\' : c;
    return out;
}

// Wine reads 8-bit files in the code page of its locale; the writer here is
// told the same one.
const char* LocaleOf(unsigned code_page) { return code_page == 1254 ? "tr_TR.UTF-8" : "C.UTF-8"; }

// Runs the oracle over `script` and returns its answer lines.
std::vector<std::string> AskPlatform(const TempDir& dir, const std::string& script,
                                     unsigned code_page = 1252) {
    test::Spit(dir / "oracle.script", script);
    const auto result =
        test::Run({BRIMTICK_WINE, BRIMTICK_ORACLE, WinPath(dir / "oracle.script")}, {},
                  {"WINEPREFIX=" BRIMTICK_WINEPREFIX, "WINEDEBUG=-all",
                   std::string("LC_ALL=") + LocaleOf(code_page)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class Answers {
  public:
    explicit Answers(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    std::string Next(const std::string& expected_word) {
        if (at_ >= lines_.size()) throw std::runtime_error("the oracle said too little");
        const std::string& line = lines_[at_++];
        const auto space = line.find(' ');
        if (line.substr(0, space) != expected_word)
            throw std::runtime_error("unexpected answer: " + line);
        return space == std::string::npos ? "" : line.substr(space + 1);
    }

    ReaderView NextView() {
        ReaderView view;
        for (;;) {
            if (at_ >= lines_.size()) throw std::runtime_error("the oracle's dump ended early");
            const std::string line = lines_[at_++];
            if (line == "end") return view;
            if (line.rfind("section ", 0) == 0) view.push_back({FromHex(line.substr(8)), {}});
            if (line.rfind("entry ", 0) == 0) view.back().second.push_back(FromHex(line.substr(6)));
        }
    }

  private:
    std::vector<std::string> lines_;
    std::size_t at_ = 0;
};

std::string Fold(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos
               ? ""
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The reader's view of `before` with `key` of `section` set to `value`; the
// platform trims the names it is given.
ReaderView Expected(ReaderView view, std::string section, const std::string& key,
                    const std::string& value) {
    section = Trim(section);
    bool found = false;
    for (auto& [name, lines] : view) {
        if (Fold(name) != Fold(section)) continue;
        found = true;
        bool replaced = false;
        for (auto& line : lines) {
            const auto eq = line.find('=');
            if (Fold(line.substr(0, eq)) == Fold(key)) {
                line = line.substr(0, eq) + "=" + value;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.push_back(key + "=" + value);
    }
    if (!found) view.push_back({section, {key + "=" + value}});
    return view;
}

struct Fixture {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file at all
    std::vector<std::string> ids;        // "" writes to the side file
};

std::string Utf16(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
}

std::string ThousandsOfSections() {
    std::string file;
    for (int i = 0; i < 3000; ++i) {
        file +=
            "[note" + std::to_string(i) + "]\r\ntitle=Note number " + std::to_string(i) + "\r\n";
        if (i % 3 == 0) file += "creation=DA07060002000F000C001E000000F40117\r\n";
    }
    return file;
}

class Oracle : public testing::TestWithParam<Fixture> {};

TEST_P(Oracle, ReadsOurWritesAsItsOwn) {
    const Fixture& fixture = GetParam();
    TempDir dir;
    const DateTimeFields fields{"2010", "6", "15", "12", "30", "0"};
    const CreationRecord record =
        BuildCreationRecord(fields, [] { return CreationRecord{2026, 12, 2, 15, 4, 5, 6, 789}; });
    const std::string key = BuildCreationKey(fields);
    const RecordBytes bytes = ToBytes(record);
    const std::string record_hex = Hex(std::string(bytes.begin(), bytes.end()));

    std::string script;
    auto arg = [](const std::string& text) { return Hex(text) + " "; };
    struct Write {
        std::string before, ours, theirs, section, key;
    };
    std::vector<Write> writes;
    for (std::size_t i = 0; i < fixture.ids.size(); ++i) {
        const std::string& id = fixture.ids[i];
        const std::string sub = "case" + std::to_string(i);
        std::filesystem::create_directory(dir.path() / sub);
        const NotePaths paths = SetupPaths((dir.path() / sub / "brimtick").string());
        const WriteTarget target = ChooseTarget(paths, key, id);
        Write w{dir / (sub + "/before"), target.file, dir / (sub + "/platform"), target.section,
                target.key};
        if (fixture.content) {
            for (const auto& path : {w.before, w.ours, w.theirs})
                test::Spit(path, *fixture.content);
        }
        WriteCreation(paths, record, key, id);
        script += "dump " + arg(WinPath(w.before)) + "\n";
        script += "dump " + arg(WinPath(w.ours)) + "\n";
        script += "read " + arg(WinPath(w.ours)) + arg(w.section) + arg(w.key) + "16\n";
        script += "string " + arg(WinPath(w.ours)) + arg(w.section) + arg(w.key) + "\n";
        script +=
            "write " + arg(WinPath(w.theirs)) + arg(w.section) + arg(w.key) + record_hex + "\n";
        script += "string " + arg(WinPath(w.theirs)) + arg(w.section) + arg(w.key) + "\n";
        script += "dump " + arg(WinPath(w.theirs)) + "\n";
        writes.push_back(w);
    }

    Answers answers(AskPlatform(dir, script));
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        SCOPED_TRACE("note ID \"" + fixture.ids[i] + "\"");
        const ReaderView before = answers.NextView();
        const ReaderView ours = answers.NextView();
        const std::string read_back = answers.Next("struct");
        const std::string our_text = answers.Next("string");
        EXPECT_EQ(answers.Next("write"), "OK");
        const std::string their_text = answers.Next("string");
        const ReaderView theirs = answers.NextView();

        EXPECT_EQ(read_back, record_hex) << "the platform does not read our record back";
        EXPECT_EQ(ours, Expected(before, w.section, w.key, FormatStructValue(bytes)))
            << "the platform sees more than our one value changed";
        EXPECT_EQ(FromHex(our_text), FromHex(their_text)) << "our value text is not the platform's";
        EXPECT_EQ(ours, theirs) << "the platform reads our file differently from its own";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Oracle,
    testing::Values(
        Fixture{"no_file", std::nullopt, {"", "note1"}}, Fixture{"empty_file", "", {"", "note1"}},
        Fixture{"mixed_case",
                "[Note1]\r\nCreation=0000\r\nTitle=x\r\n[CREATIONS]\r\nother=1\r\n",
                {"nOTE1", "note2", ""}},
        Fixture{"blanks_around_equals",
                "[a]\r\n  creation  =  DEADBEEF  \r\n\ttitle\t=\tx\t\r\n",
                {"a", " a ", "b"}},
        Fixture{
            "comments_and_blank_lines",
            "; notes file\r\n\r\n[a]\r\n; creation=1\r\ntitle=x\r\n\r\n\r\n; next\r\n[b]\r\n\r\n",
            {"a", "b", "c"}},
        Fixture{"lf_only", "[a]\ntitle=x\n[b]\ncreation=00\n", {"a", "b", "c"}},
        Fixture{"cr_only", "[a]\rtitle=x\r[b]\rcreation=00\r", {"a", "b", "c"}},
        Fixture{"no_final_newline", "[a]\r\ntitle=x", {"a", "b"}},
        Fixture{"utf16",
                Utf16(u"[a]\r\ntitle=Grüße\r\n[日本]\r\ncreation=00\r\n"),
                {"a", "日本", "Grüße", ""}},
        Fixture{"duplicate_sections",
                "[a]\r\ntitle=1\r\n[b]\r\nx=1\r\n[A]\r\ncreation=00\r\ntitle=2\r\n",
                {"a", "b"}},
        Fixture{"duplicate_keys", "[a]\r\ncreation=00\r\nCreation=11\r\n", {"a"}},
        Fixture{"text_before_first_section",
                "junk line\r\ncreation=00\r\n[a]\r\ntitle=x\r\n",
                {"a", "b"}},
        Fixture{"key_without_value", "[a]\r\ncreation\r\ntitle=x\r\n", {"a"}},
        Fixture{"header_with_trailing_text", "[a] ; the first\r\ntitle=x\r\n", {"a"}},
        Fixture{"latin1_elsewhere", "[caf\xE9]\r\ntitle=cr\xE8me\r\n[a]\r\n", {"a", "b"}},
        // Names in code page 1252, the one Wine runs in here.
        Fixture{"latin1_names",
                "[caf\xE9]\r\ntitle=x\r\n[\xFC"
                "berweisung]\r\ncreation=00\r\n",
                {"café", "überweisung", "Grüße"}},
        Fixture{"thousands_of_sections", ThousandsOfSections(), {"note1", "note2999", "new", ""}},
        // Read differently by Windows and Wine, but not where the writes go.
        Fixture{
            "utf8_mark_before_a_comment", "\xEF\xBB\xBF; notes\r\n[a]\r\ntitle=x\r\n", {"a", "b"}},
        Fixture{"second_bracket_in_another_header", "[shop] ; was [groc]\r\n[a]\r\n", {"a", "b"}},
        Fixture{"control_characters_in_another_section",
                "[a]\r\ntitle=x\r\n[b]\r\n\v[c]\r\n\x1Ak=1\r\n",
                {"a", "d"}},
        Fixture{"nul_in_other_names", "[z\0x]\r\nk\0y=1\r\n[a]\r\ntitle=x\r\n"s, {"a", "b"}},
        Fixture{
            "unclosed_headers_elsewhere", "[z\r\n[a]\r\ntitle=x\r\ncreation=00\r\n[b\r\n", {"a"}},
        Fixture{"utf16_case_outside_ascii_as_spelled",
                Utf16(u"[Überweisung]\r\ntitle=x\r\n[δ]\r\n"),
                {"Überweisung", "δ", "ÜBERWEISUNG"}},
        // Both readers take vertical tabs around names for blanks.
        Fixture{"vertical_tabs_around_names",
                "[a]\r\nk=1\r\n\v[b]\r\n\vcreation\v=00\r\n[\vc\v]\r\ntitle=x\r\n",
                {"a", "b", "c", "d"}}),
    [](const testing::TestParamInfo<Fixture>& row) { return row.param.name; });

// Files that Wine reads differently from Windows where the value would go.
// The platform under Wine must indeed find another value there than
// Windows' rules do (else refusing would be needless), and we refuse.
struct Disagreement {
    const char* name;
    std::string content;
    std::string id;
    unsigned code_page = 1252;  // of an 8-bit file
};

class ReadersDisagree : public testing::TestWithParam<Disagreement> {};

TEST_P(ReadersDisagree, WineFindsAnotherValueAndNothingIsWritten) {
    const Disagreement& c = GetParam();
    TempDir dir;
    const NotePaths paths = SetupPaths(dir / "brimtick");
    test::Spit(paths.NotesFilePath, c.content);
    UseCodePage(c.code_page);
    const std::string message = test::ErrorOf([&] {
        WriteCreation(paths, CreationRecord{2010, 6, 2, 15, 12, 30, 0, 500}, "k", c.id);
    });
    // A refusal for what the file holds, naming it: "notes.pnid line 1 (...) is
    // read differently ..." or "... which Windows and Wine match differently".
    EXPECT_TRUE(message.starts_with("notes.pnid ") &&
                message.find(" differently") != std::string::npos)
        << message;
    EXPECT_EQ(test::Slurp(paths.NotesFilePath), c.content);

    Answers answers(AskPlatform(dir,
                                "string " + Hex(WinPath(paths.NotesFilePath)) + " " + Hex(c.id) +
                                    " " + Hex("creation") + "\n",
                                c.code_page));
    const std::string wine = answers.Next("string");
    const auto windows = c.content.starts_with("\xFE\xFF")
                             ? std::nullopt
                             : LookUpProfileValues(c.content, {{c.id, "creation", ""}})[0].value;
    UseCodePage(1252);
    EXPECT_NE(wine == "FAIL" ? std::nullopt : std::optional(FromHex(wine)), windows);
}

std::string Utf16BigEndian(std::string_view ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) out += {'\0', c};
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadersDisagree,
    testing::Values(
        Disagreement{"utf8_mark_before_the_header", "\xEF\xBB\xBF[first]\r\ncreation=WINE\r\n",
                     "first"},
        Disagreement{"second_bracket_in_the_header", "[shop] ; was [groc]\r\ncreation=WIN\r\n",
                     "shop"},
        Disagreement{"form_feed_around_the_name", "[\fb\f]\r\ncreation=WINE\r\n", "b"},
        Disagreement{"ctrl_z_before_the_key",
                     "[a]\r\n\x1A"
                     "creation=WINE\r\n",
                     "a"},
        // Wine ends a name at a NUL.
        Disagreement{"nul_in_the_header", "[a\0x]\r\ncreation=WINE\r\n"s, "a"},
        Disagreement{"nul_in_the_key", "[a]\r\ncreation\0x=WINE\r\n"s, "a"},
        // Wine reads a '[' without a ']' as a key, Windows as a section.
        Disagreement{"unclosed_header", "[a\r\ncreation=WIN\r\n", "a"},
        Disagreement{"unclosed_header_before_the_key", "[a]\r\n[b\r\ncreation=WINE\r\n", "a"},
        // Wine folds ASCII letters only.
        Disagreement{"utf16_case_outside_ascii", Utf16(u"[Überweisung]\r\ncreation=WIN\r\n"),
                     "überweisung"},
        Disagreement{"utf16_big_endian", Utf16BigEndian("[a]\r\ncreation=WINE\r\n"), "a"},
        // The same in 8-bit text, read in its code page.
        Disagreement{"latin1_case_outside_ascii",
                     "[\xDC"
                     "berweisung]\r\ncreation=WIN\r\n",
                     "überweisung"},
        // Windows folds the dotless i to i; Wine does not, and finds [diz].
        Disagreement{"turkish_dotless_i", "[d\xFDz]\r\ncreation=WIN\r\n[diz]\r\ncreation=WINE\r\n",
                     "diz", 1254}),
    [](const testing::TestParamInfo<Disagreement>& row) { return row.param.name; });

// Wine drops a tab at either end of the name it is given, and so finds
// [shop] for "\tshop"; Windows keeps it, and finds nothing. We refuse.
TEST(ReadersDisagree, OnAnIdWithATabAtAnEnd) {
    TempDir dir;
    const NotePaths paths = SetupPaths(dir / "brimtick");
    const std::string content = "[shop]\r\ncreation=WINE\r\n";
    test::Spit(paths.NotesFilePath, content);
    for (const std::string id : {"\tshop", "shop\t"}) {
        const std::string message = test::ErrorOf([&] {
            WriteCreation(paths, CreationRecord{2010, 6, 2, 15, 12, 30, 0, 500}, "k", id);
        });
        EXPECT_NE(message.find("starts or ends with a tab"), std::string::npos) << message;
        EXPECT_EQ(test::Slurp(paths.NotesFilePath), content);
        Answers answers(AskPlatform(dir, "string " + Hex(WinPath(paths.NotesFilePath)) + " " +
                                             Hex(id) + " " + Hex("creation") + "\n"));
        EXPECT_EQ(FromHex(answers.Next("string")), "WINE");
    }
}

// What brimtick-cli sets, and reads back with get, the platform reads too.
TEST(OracleAndCli, ReadTheSameRecords) {
    TempDir dir;
    test::Spit(dir / "notes.pnid", "; mine\r\n[note1]\r\ntitle=x\r\n");
    const std::string cli = BRIMTICK_CLI;
    const auto import = test::Run({cli, "import", "--dir", dir.path(), "--create", "-"},
                                  "note1,2010-06-15 12:30:00\nnote2,2012-02-29 23:59:59\n");
    ASSERT_EQ(import.exit_code, 0) << import.err;
    ASSERT_EQ(test::Run({cli, "set", "--dir", dir.path(), "--id", "Note3", "--create",
                         "30827-12-31 00:00:00"})
                  .exit_code,
              0);
    const std::vector<std::string> ids = {"note1", "NOTE2", "note3"};
    std::string script;
    for (const auto& id : ids)
        script += "read " + Hex(WinPath(dir / "notes.pnid")) + " " + Hex(id) + " " +
                  Hex("creation") + " 16\n";
    Answers answers(AskPlatform(dir, script));
    for (const auto& id : ids) {
        const std::string hex = answers.Next("struct");
        ASSERT_NE(hex, "FAIL") << id;
        const std::string bytes = FromHex(hex);
        RecordBytes raw{};
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        const auto got = test::Run({cli, "get", "--dir", dir.path(), id});
        EXPECT_EQ(got.out, FormatDateTime(FromBytes(raw)) + "\n") << id;
    }
}

}  // namespace
}  // namespace brimtick
