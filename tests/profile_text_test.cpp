#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "case_fold.h"
#include "code_page.h"
#include "error.h"
#include "pages.h"
#include "profile_codec.h"
#include "profile_locate.h"
#include "profile_names.h"
#include "profile_read.h"
#include "profile_reader.h"
#include "profile_splice.h"

namespace brimtick {
namespace {

// Names outside ASCII in 8-bit text are read in code page 1252 here, whatever
// the locale of the run (on Windows the system's: see tests/CMakeLists.txt).
[[maybe_unused]] const bool kLatin1 = (UseCodePage(1252), true);

using namespace std::string_literals;

TEST(StructValue, FormatsThePlatformsTestVector) {
    const std::uint8_t record[16] = {0xDA, 0x07, 0x06, 0x00, 0x02, 0x00, 0x0F, 0x00,
                                     0x0C, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xF4, 0x01};
    EXPECT_EQ(FormatStructValue(record), "DA07060002000F000C001E000000F40117");
    EXPECT_EQ(FormatStructValue({}), "00");
}

// Making pages is a hint about memory in use: nothing in it, nor around
// the whole pages of the range, may change.
TEST(MakePages, LeavesEveryByteAsItWas) {
    std::vector<unsigned char> memory(300 * 1024 + 7);
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(i * 31);
    const std::vector<unsigned char> before = memory;
    for (const auto& [from, size] : {std::pair<std::size_t, std::size_t>{3, 200 * 1024},
                                     {1, 100},
                                     {4096, 64 * 1024},
                                     {0, memory.size()}})
        MakePages(memory.data() + from, size);
    EXPECT_EQ(memory, before);
}

// Large blocks come from their own mappings, trimmed to whole huge pages:
// each must hold all it was asked for, and a vector moved from block to
// block as it grows keeps its contents.
TEST(LargePages, HoldWhatWasAskedForAcrossEverySize) {
    constexpr std::size_t kMB = 1 << 20;
    for (const std::size_t size : {kMB / 2 - 1, kMB / 2, kMB - 1, kMB, kMB + 1, 2 * kMB - 1,
                                   2 * kMB, 2 * kMB + 1, 5 * kMB + 3}) {
        auto* block = static_cast<unsigned char*>(AllocateLarge(size));
        std::fill(block, block + size, static_cast<unsigned char>(size));
        EXPECT_EQ(std::count(block, block + size, static_cast<unsigned char>(size)),
                  static_cast<std::ptrdiff_t>(size));
        FreeLarge(block, size);
    }
    std::vector<std::uint64_t, LargePages<std::uint64_t>> grown;
    for (std::uint64_t i = 0; i < 700000; ++i) grown.push_back(i * 2654435761u);
    for (std::uint64_t i = 0; i < grown.size(); ++i) ASSERT_EQ(grown[i], i * 2654435761u);
}

TEST(StructValue, ParsesOnlyWhatTheReaderAccepts) {
    const std::vector<std::uint8_t> two = {0xDA, 0x07};
    EXPECT_EQ(ParseStructValue("DA07E1", 2), two);
    EXPECT_EQ(ParseStructValue("da07e1", 2), two);
    EXPECT_EQ(ParseStructValue("DA07E2", 2), std::nullopt) << "checksum";
    EXPECT_EQ(ParseStructValue("DA07E", 2), std::nullopt) << "short";
    EXPECT_EQ(ParseStructValue("DA07E100", 2), std::nullopt) << "long";
    EXPECT_EQ(ParseStructValue("DG07E1", 2), std::nullopt) << "not hex";
    EXPECT_EQ(ParseStructValue("", 2), std::nullopt);
    // Every character in every place of a record's value: only hex digits
    // of either case give bytes, the ones the digits say.
    const std::string value = "DA07060002000F000C001E000000F40117";
    const auto digit = [](int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t at = 0; at < 32; ++at) {
        for (int c = 0; c < 256; ++c) {
            std::string text = value;
            text[at] = static_cast<char>(c);
            const auto parsed = ParseStructValue(text, 16);
            if (digit(c) < 0) {
                EXPECT_EQ(parsed, std::nullopt) << at << " " << c;
                continue;
            }
            // The checksum made right for the changed digit.
            std::vector<std::uint8_t> bytes = *ParseStructValue(value, 16);
            const int shift = at % 2 == 0 ? 4 : 0;
            bytes[at / 2] =
                static_cast<std::uint8_t>((bytes[at / 2] & ~(0xF << shift)) | digit(c) << shift);
            text = FormatStructValue(bytes);
            text[at] = static_cast<char>(c);
            EXPECT_EQ(ParseStructValue(text, 16), bytes) << at << " " << c;
        }
    }
}

// Builds a UTF-16LE file with its mark from an ASCII-or-UTF-16 text.
std::string Utf16File(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

struct EditCase {
    const char* name;
    std::string before;
    std::string section;
    std::string after;
};

class SetValue : public testing::TestWithParam<EditCase> {};

TEST_P(SetValue, SplicesOnlyTheValue) {
    const auto& c = GetParam();
    EXPECT_EQ(SetProfileValues(c.before, {{c.section, "creation", "V"}}), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetValue,
    testing::Values(
        EditCase{"empty_file", "", "a", "[a]\r\ncreation=V\r\n"},
        EditCase{"replaces_value_keeps_spelling", "[Note1]\r\nCreation=OLD\r\n", "note1",
                 "[Note1]\r\nCreation=V\r\n"},
        EditCase{"keeps_blanks_around_value", "[a]\r\n  creation =\tOLD  \r\nx=1\r\n", "a",
                 "[a]\r\n  creation =\tV  \r\nx=1\r\n"},
        EditCase{"blanks_in_header", "  [ a ]  \r\ncreation=OLD\r\n", "a",
                 "  [ a ]  \r\ncreation=V\r\n"},
        EditCase{"trimmed_id", "[a]\r\ncreation=OLD\r\n", "  a ", "[a]\r\ncreation=V\r\n"},
        EditCase{"empty_value", "[a]\r\ncreation=\r\n", "a", "[a]\r\ncreation=V\r\n"},
        EditCase{"blank_value", "[a]\r\ncreation= \r\n", "a", "[a]\r\ncreation=V \r\n"},
        EditCase{"key_without_equals", "[a]\r\ncreation\r\n", "a", "[a]\r\ncreation=V\r\n"},
        EditCase{"equals_in_value", "[a]\r\ncreation=x=y\r\n", "a", "[a]\r\ncreation=V\r\n"},
        EditCase{"new_key_after_last_key", "[a]\r\nx=1\r\n\r\n; about b\r\n[b]\r\ny=2\r\n", "a",
                 "[a]\r\nx=1\r\ncreation=V\r\n\r\n; about b\r\n[b]\r\ny=2\r\n"},
        EditCase{"new_key_in_empty_section", "[a]\n\n[b]\n", "a", "[a]\ncreation=V\n\n[b]\n"},
        EditCase{"new_key_no_final_newline", "[a]\r\nx=1", "a", "[a]\r\nx=1\r\ncreation=V"},
        EditCase{"new_section_no_final_newline", "[a]\r\nx=1", "b",
                 "[a]\r\nx=1\r\n[b]\r\ncreation=V\r\n"},
        EditCase{"new_section_lf_file", "[a]\nx=1\n", "b", "[a]\nx=1\n[b]\ncreation=V\n"},
        EditCase{"new_section_cr_file", "[a]\rx=1\r", "a", "[a]\rx=1\rcreation=V\r"},
        EditCase{"comment_is_no_key", "[a]\r\n;creation=OLD\r\n", "a",
                 "[a]\r\ncreation=V\r\n;creation=OLD\r\n"},
        EditCase{"commented_header_is_no_section", ";[a]\r\ncreation=X\r\n", "a",
                 ";[a]\r\ncreation=X\r\n[a]\r\ncreation=V\r\n"},
        EditCase{"inline_semicolon_is_value", "[a]\r\ncreation=OLD ;c\r\n", "a",
                 "[a]\r\ncreation=V\r\n"},
        EditCase{"hash_is_no_comment", "[a]\r\n#creation=X\r\n", "a",
                 "[a]\r\n#creation=X\r\ncreation=V\r\n"},
        EditCase{"first_duplicate_section", "[a]\r\nx=1\r\n[A]\r\ncreation=OLD\r\n", "a",
                 "[a]\r\nx=1\r\ncreation=V\r\n[A]\r\ncreation=OLD\r\n"},
        EditCase{"first_duplicate_key", "[a]\r\ncreation=1\r\nCREATION=2\r\n", "a",
                 "[a]\r\ncreation=V\r\nCREATION=2\r\n"},
        EditCase{"key_before_first_section", "creation=X\r\n[b]\r\n", "a",
                 "creation=X\r\n[b]\r\n[a]\r\ncreation=V\r\n"},
        // Where Windows and Wine read a file differently, but not the target.
        EditCase{"utf8_mark_before_a_comment", "\xEF\xBB\xBF; notes\r\n[a]\r\n", "a",
                 "\xEF\xBB\xBF; notes\r\n[a]\r\ncreation=V\r\n"},
        EditCase{"second_bracket_in_another_header", "[shop] ; was [groc]\r\n[a]\r\n", "a",
                 "[shop] ; was [groc]\r\n[a]\r\ncreation=V\r\n"},
        EditCase{"vertical_tab_in_another_section", "[a]\r\n[b]\r\n\v[c]\r\n", "a",
                 "[a]\r\ncreation=V\r\n[b]\r\n\v[c]\r\n"},
        EditCase{"nul_in_another_header", "[z\0x]\r\n[a]\r\n"s, "a",
                 "[z\0x]\r\n[a]\r\ncreation=V\r\n"s},
        EditCase{"nul_in_another_key", "[a]\r\nq\0=1\r\ncreation=OLD\r\n"s, "a",
                 "[a]\r\nq\0=1\r\ncreation=V\r\n"s},
        EditCase{"unclosed_header_before_the_section", "[z\r\n[a]\r\ncreation=OLD\r\n", "a",
                 "[z\r\n[a]\r\ncreation=V\r\n"},
        EditCase{"unclosed_header_after_the_key", "[a]\r\ncreation=OLD\r\n[b\r\n", "a",
                 "[a]\r\ncreation=V\r\n[b\r\n"},
        EditCase{"utf16_ascii_case_beside_other_letters", Utf16File(u"[Straße]\r\n"), "STRAßE",
                 Utf16File(u"[Straße]\r\ncreation=V\r\n")},
        EditCase{"utf16_same_case_outside_ascii", Utf16File(u"[Über]\r\ncreation=OLD\r\n"), "Über",
                 Utf16File(u"[Über]\r\ncreation=V\r\n")},
        // Both readers take a vertical tab around a name for a blank.
        EditCase{"vertical_tab_before_the_next_header", "[a]\nk=1\n\v[b]\nx=1\n", "a",
                 "[a]\nk=1\ncreation=V\n\v[b]\nx=1\n"},
        EditCase{"vertical_tabs_around_names", "\v[\va\v]\v\r\n\vcreation\v=\vOLD\r\n", "a",
                 "\v[\va\v]\v\r\n\vcreation\v=V\r\n"},
        EditCase{"vertical_tab_in_utf16", Utf16File(u"[a]\r\n\v[b]\r\n"), "b",
                 Utf16File(u"[a]\r\n\v[b]\r\ncreation=V\r\n")},
        // Whether Windows drops it around a value is not known: it goes with the value.
        EditCase{"vertical_tab_after_the_value", "[a]\r\ncreation=OLD\v\r\n", "a",
                 "[a]\r\ncreation=V\r\n"},
        EditCase{"nul_bytes_kept", "\0\0x\r\n[a]\r\nq=\0\r\n"s, "a",
                 "\0\0x\r\n[a]\r\nq=\0\r\ncreation=V\r\n"s},
        EditCase{"mixed_line_ends", "[a]\nx=1\r\n[b]\ry=2", "b",
                 "[a]\nx=1\r\n[b]\ry=2\ncreation=V"},
        EditCase{"utf16_replace", Utf16File(u"[a]\r\ncreation=OLD\r\n"), "A",
                 Utf16File(u"[a]\r\ncreation=V\r\n")},
        EditCase{"utf16_new_section_non_ascii", Utf16File(u"[a]\r\n"), "Grüße 日本",
                 Utf16File(u"[a]\r\n[Grüße 日本]\r\ncreation=V\r\n")},
        EditCase{"utf16_only_mark", Utf16File(u""), "a", Utf16File(u"[a]\r\ncreation=V\r\n")},
        EditCase{"utf16_odd_final_byte_kept", Utf16File(u"[a]\r\n") + "\x01", "a",
                 Utf16File(u"[a]\r\ncreation=V\r\n") + "\x01"}),
    [](const testing::TestParamInfo<EditCase>& row) { return row.param.name; });

TEST(SetValues, AppliesManyEditsInOnePass) {
    const std::string before = "[a]\r\nx=1\r\n[b]\r\ncreation=OLD\r\n";
    const std::string after = SetProfileValues(before, {{"b", "creation", "1"},
                                                        {"new1", "creation", "2"},
                                                        {"a", "creation", "3"},
                                                        {"a", "y", "4"},
                                                        {"new2", "creation", "5"},
                                                        {"B", "Creation", "6"}});
    EXPECT_EQ(after,
              "[a]\r\nx=1\r\ncreation=3\r\ny=4\r\n[b]\r\ncreation=6\r\n[new1]\r\ncreation=2\r\n"
              "[new2]\r\ncreation=5\r\n");
}

struct Hostile {
    const char* name;
    std::string file;
    std::string section;
    std::string message;
};

class Refuses : public testing::TestWithParam<Hostile> {};

TEST_P(Refuses, NamesThatCannotBeStored) {
    try {
        SetProfileValues(GetParam().file, {{GetParam().section, "creation", "V"}});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refuses,
    testing::Values(
        Hostile{"lf", "", "a\nb", "\"a\\nb\" cannot be stored: it contains a line break"},
        Hostile{"cr", "", "a\r", "\"a\\r\" cannot be stored: it contains a line break"},
        Hostile{"nul", "", "a\0b"s, "\"a\\0b\" cannot be stored: it contains a NUL character"},
        Hostile{"bracket", "", "a]b",
                "\"a]b\" cannot be stored: it contains \"]\", which ends a section name"},
        Hostile{"outside_the_code_page_in_8bit", "[a]\r\n", "日本",
                "\"日本\" has characters that code page 1252 does not have, which Windows would "
                "write as \"?\""},
        Hostile{"control_and_outside_the_code_page_in_8bit", "[a]\r\n", "Gr\x1B日本",
                "\"Gr\\x1B日本\" has characters that code page 1252 does not have, which "
                "Windows would write as \"?\""},
        Hostile{"bad_utf8_in_utf16", Utf16File(u""), "\xC3", "\"\\xC3\" is not valid UTF-8"},
        // Wine cannot read a section without a name back.
        Hostile{"blank", "", " ",
                "\" \" cannot be stored: it is blank, and Wine cannot read a section without a "
                "name"},
        // Windows looks for the name with them, Wine without.
        Hostile{"vertical_tab_at_an_end", "", "a\v",
                "\"a\\v\" cannot be stored: it starts or ends with a tab or a control character, "
                "which Windows keeps in the name it looks for and Wine drops"},
        Hostile{"tab_at_the_start", "[shop]\r\n", "\tshop",
                "\"\\tshop\" cannot be stored: it starts or ends with a tab or a control "
                "character, which Windows keeps in the name it looks for and Wine drops"},
        Hostile{"tab_at_the_end_inside_spaces", "[shop]\r\n", " shop\t ",
                "\" shop\\t \" cannot be stored: it starts or ends with a tab or a control "
                "character, which Windows keeps in the name it looks for and Wine drops"},
        // Files that Windows and Wine read differently where the value goes:
        // one of them would never see it.
        Hostile{"utf8_mark_before_the_header", "\xEF\xBB\xBF[first]\r\na=1\r\n", "first",
                "line 1 (\"\xEF\xBB\xBF[first]\") is read differently by Windows and by Wine"},
        Hostile{"second_bracket_in_the_header", "[shop] ; was [groc]\r\ntitle=x\r\n", "shop",
                "line 1 (\"[shop] ; was [groc]\") is read differently by Windows and by Wine"},
        Hostile{"form_feed_around_the_name", "[x]\r\n[\fb\f]\r\ncreation=1\r\n", "b",
                "line 2 (\"[\\fb\\f]\") is read differently by Windows and by Wine"},
        Hostile{"ctrl_z_before_the_key",
                "[a]\r\n\x1A"
                "creation=1\r\n",
                "a", "line 2 (\"\\x1Acreation=1\") is read differently by Windows and by Wine"},
        // Wine ends a name at a NUL; whether Windows does is not known.
        Hostile{"nul_in_the_header", "[x]\r\n[a\0x]\r\ncreation=OLD\r\n"s, "a",
                "line 2 (\"[a\\0x]\") is read differently by Windows and by Wine"},
        Hostile{"nul_after_a_blank_in_the_header", "[a \0x]\r\n"s, "a",
                "line 1 (\"[a \\0x]\") is read differently by Windows and by Wine"},
        Hostile{"nul_header_before_the_section", "[A\0]\r\n[a]\r\ncreation=OLD\r\n"s, "a",
                "line 1 (\"[A\\0]\") is read differently by Windows and by Wine"},
        Hostile{"nul_in_the_key", "[a]\r\ncreation\0x=OLD\r\n"s, "a",
                "line 2 (\"creation\\0x=OLD\") is read differently by Windows and by Wine"},
        Hostile{"nul_in_utf16", Utf16File(u"[a]\r\nCreation\0=OLD\r\n"s), "a",
                "line 2 (\"Creation\\0=OLD\") is read differently by Windows and by Wine"},
        // Windows starts a section at a '[' without a ']'; Wine reads a key.
        Hostile{"unclosed_header_is_the_section", "[a\r\ncreation=OLD\r\n", "a",
                "line 1 (\"[a\") is read differently by Windows and by Wine"},
        Hostile{"unclosed_header_before_the_key", "[a]\r\ntitle=x\r\n [b \r\ncreation=OLD\r\n", "a",
                "line 3 (\" [b \") is read differently by Windows and by Wine"},
        Hostile{"unclosed_header_after_the_keys", "[a]\r\nk=1\r\n[b\r\nx=2\r\n[c]\r\n", "a",
                "line 3 (\"[b\") is read differently by Windows and by Wine"},
        Hostile{"unclosed_header_after_an_empty_section", "[a]\n[b\n", "a",
                "line 2 (\"[b\") is read differently by Windows and by Wine"},
        // Windows is expected to fold letters outside ASCII; Wine does not.
        Hostile{"utf16_case_outside_ascii", Utf16File(u"[Überweisung]\r\ncreation=OLD\r\n"),
                "überweisung",
                "line 1 (\"[Überweisung]\") differs from \"überweisung\" only in the case of "
                "letters outside ASCII, which Windows and Wine match differently"},
        Hostile{"utf16_other_case_comes_first", Utf16File(u"[x]\r\n[δ]\r\n[Δ]\r\n"), "Δ",
                "line 2 (\"[δ]\") differs from \"Δ\" only in the case of letters outside ASCII, "
                "which Windows and Wine match differently"},
        Hostile{"utf16_kelvin_sign", Utf16File(u"[\u212Aey]\r\n"), "key",
                "line 1 (\"[\u212Aey]\") differs from \"key\" only in the case of letters "
                "outside ASCII, which Windows and Wine match differently"},
        // The other way round: nothing outside ASCII in the file to show it.
        Hostile{"utf16_kelvin_sign_in_the_name", Utf16File(u"[key]\r\ncreation=OLD\r\n"),
                "\u212Aey",
                "line 1 (\"[key]\") differs from \"\u212Aey\" only in the case of letters "
                "outside ASCII, which Windows and Wine match differently"},
        Hostile{"utf16_case_outside_ascii_in_the_key", Utf16File(u"[a]\r\nCREATİON=OLD\r\n"), "a",
                "line 2 (\"CREATİON=OLD\") is read differently by Windows and by Wine"},
        Hostile{"utf16_big_endian", "\xFE\xFF\0[\0a\0]"s, "a",
                "is UTF-16 big-endian text, which Windows and Wine read differently"}),
    [](const testing::TestParamInfo<Hostile>& row) { return row.param.name; });

// Wine drops a vertical tab, form feed or Ctrl+Z around a value; Windows
// may not.
TEST(SetValues, RefusesValuesTheReadersMayTrimDifferently) {
    for (const std::string value : {"X\v", "\fX", " X\x1A\t"}) {
        try {
            SetProfileValues("", {{"a", "creation", value}});
            ADD_FAILURE() << "no error for " << Printable(value);
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), "the value \"" + Printable(value) +
                                    "\" cannot be stored: it starts or ends with a control "
                                    "character that Windows and Wine read differently");
        }
    }
}

// A character the readers take differently is found wherever it stands in a
// large file, not only in the short ones above: after a long first line,
// at every place within the blocks the scan for such characters takes, and
// with many sections after it, which the scan crosses a stretch at a time.
TEST(SetValues, RefusesWhatTheReadersTakeDifferentlyAnywhereInALongFile) {
    struct Case {
        const char* name;
        std::u16string tail;
        std::string section;
    };
    const std::vector<Case> cases = {
        {"nul", u"[a]\r\nCreation\0=OLD\r\n"s, "a"},
        {"form_feed", u"[x]\r\n[\fb\f]\r\ncreation=1\r\n", "b"},
        {"ctrl_z",
         u"[a]\r\n\x1A"
         u"creation=1\r\n",
         "a"},
        // Outside ASCII in the low byte only, in the high byte, and with the
        // unit's top bit set.
        {"latin_letter", u"[\u00DCber]\r\ncreation=OLD\r\n", "\u00FCber"},
        {"dotted_capital_i", u"[a]\r\nCREAT\u0130ON=OLD\r\n", "a"},
        {"fullwidth_letter", u"[\uFF21]\r\ncreation=OLD\r\n", "\uFF41"},
    };
    for (const auto& c : cases) {
        std::u16string after;
        for (int i = 0; i < 4000; ++i) after += u"[zz]\r\nk=v\r\n";
        for (std::size_t pad = 64; pad < 64 + 40; ++pad) {
            const std::u16string text =
                u";" + std::u16string(pad, u'p') + u"\r\n" + c.tail + (pad % 2 == 0 ? after : u"");
            std::vector<std::string> files = {Utf16File(text)};
            // The control characters the same way in an 8-bit file.
            if (std::all_of(c.tail.begin(), c.tail.end(), [](char16_t u) { return u < 0x80; }))
                files.push_back(std::string(text.begin(), text.end()));
            for (const auto& file : files) {
                try {
                    SetProfileValues(file, {{c.section, "creation", "V"}});
                    ADD_FAILURE() << c.name << " after " << pad << ": no error";
                } catch (const Error& e) {
                    EXPECT_NE(std::string(e.what()).find("Wine"), std::string::npos)
                        << c.name << " after " << pad << ": " << e.what();
                }
            }
        }
    }
}

// The 8-bit check folds the bytes of a block at a time and the rest one by
// one: each of the three bytes is found wherever it lies, in any block or
// in the tail, among bytes a bit away from them.
TEST(MayReadDifferently8, FindsEachOfTheThreeBytesAtEveryOffset) {
    const std::string others = "\x0D\x0E\x08\x1B\x18\x1E\x01\x80\x8C\x9A\xFF";
    for (const std::size_t size : {std::size_t{1024}, std::size_t{3 * 256 + 101}}) {
        std::string text(size, 'k');
        for (std::size_t i = 0; i < size; ++i) text[i] = others[i % others.size()];
        EXPECT_FALSE(MayReadDifferently8(text)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            for (const char c : {'\0', '\f', '\x1A'}) {
                std::string with = text;
                with[at] = c;
                EXPECT_TRUE(MayReadDifferently8(with)) << size << " at " << at << " " << int{c};
            }
        }
    }
}

// One section or key for Windows, two for Wine: no write can suit both.
TEST(SetValues, RefusesTwoNamesOnlyWindowsTakesForOne) {
    try {
        SetProfileValues(Utf16File(u""), {{"Grüße", "creation", "1"}, {"GRÜßE", "creation", "2"}});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), std::string("\"Grüße\" and \"GRÜßE\" differ only in the case of "
                                        "letters outside ASCII, which Windows and Wine match "
                                        "differently"));
    }
    try {
        SetProfileValues(Utf16File(u""), {{"a", "\u212A", "1"}, {"a", "k", "2"}});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), std::string("\"\u212A\" and \"k\" differ only in the case of letters "
                                        "outside ASCII, which Windows and Wine match differently"));
    }
    // Names that differ in ASCII letters only are one for both.
    EXPECT_EQ(SetProfileValues(Utf16File(u""), {{"Grüße", "k", "1"}, {"gRüßE", "K", "2"}}),
              Utf16File(u"[Grüße]\r\nk=2\r\n"));
}

// A key name outside ASCII that Windows matches to a key of ASCII alone,
// and Wine does not, in a file with nothing outside ASCII to show it.
TEST(SetValues, RefusesAKeyNameOnlyWindowsFindsInAsciiText) {
    try {
        SetProfileValues(Utf16File(u"[a]\r\nk=1\r\n"), {{"a", "\u212A", "2"}});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), std::string("line 2 (\"k=1\") is read differently by Windows and by "
                                        "Wine"));
    }
}

// Names that an uppercase or a lowercase comparison takes for one fold alike.
TEST(FoldCase, JoinsWhatEitherComparisonJoins) {
    const std::pair<char16_t, char16_t> cases[] = {
        {u'A', u'a'},          {u'z', u'z'},      {u'Ü', u'ü'}, {u'Ā', u'ā'},       {u'ā', u'ā'},
        {u'Δ', u'δ'},          {u'Ж', u'ж'},      {u'Ա', u'ա'}, {u'Ａ', u'ａ'},     {u'İ', u'i'},
        {u'ı', u'i'},          {u'\u212A', u'k'}, {u'ſ', u's'}, {u'ς', u'σ'},       {u'µ', u'μ'},
        {u'ẞ', u'ß'},          {u'ß', u'ß'},      {u'1', u'1'}, {u'\xD7', u'\xD7'}, {u'日', u'日'},
        {u'\xD800', u'\xD800'}};
    for (const auto& [from, to] : cases)
        EXPECT_EQ(static_cast<int>(FoldCase(from)), static_cast<int>(to)) << static_cast<int>(from);
}

#ifdef _WIN32
// The platform's own case-insensitive comparison joins a character with its
// uppercase; the table must join them too.
TEST(FoldCase, JoinsWhatThePlatformsComparisonJoins) {
    int checked = 0;
    for (unsigned code = 0x80; code < 0x10000; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        const wchar_t c = static_cast<wchar_t>(code);
        wchar_t upper = 0;
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &c, 1, &upper, 1, nullptr,
                          nullptr, 0) != 1 ||
            upper == c || CompareStringOrdinal(&c, 1, &upper, 1, TRUE) != CSTR_EQUAL)
            continue;
        ++checked;
        EXPECT_EQ(static_cast<int>(FoldCase(static_cast<char16_t>(c))),
                  static_cast<int>(FoldCase(static_cast<char16_t>(upper))))
            << std::hex << code;
    }
    EXPECT_GT(checked, 1000);
}
#endif

TEST(LookUpProfileValues, FindsWhatAWriteWouldUpdate) {
    const std::string file = "k=0\r\n[a]\r\n creation = X \r\n[b]\r\n[A]\r\ncreation=Y\r\n";
    const auto found = LookUpProfileValues(
        file, {{"A", "Creation", ""}, {"b", "creation", ""}, {"c", "creation", ""}});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[0].section_found);
    EXPECT_EQ(found[0].value, "X");
    EXPECT_TRUE(found[1].section_found);
    EXPECT_EQ(found[1].value, std::nullopt);
    EXPECT_FALSE(found[2].section_found);
    EXPECT_EQ(
        LookUpProfileValues(Utf16File(u"[日本]\r\ncreation=Z\r\n"), {{"日本", "creation", ""}})[0]
            .value,
        "Z");
}

// A value of a structure's length is held in a compact form while the file
// is read: each is still found as the file spells it.
TEST(LookUpProfileValues, FindsValuesAsSpelled) {
    const std::string hex = "DA07060002000F000C001E000000F40117";
    for (const std::string& value :
         {hex, std::string("da07060002000f000c001e000000f40117"), hex.substr(0, 33), hex + "0",
          hex.substr(0, 33) + "G", hex.substr(0, 20) + " " + hex.substr(21)}) {
        SCOPED_TRACE(value);
        const std::string text = "[n]\r\ncreation=" + value + "\r\n";
        EXPECT_EQ(LookUpProfileValues(text, {{"n", "creation", ""}})[0].value, value);
        const std::string wide =
            Utf16File(u"[n]\r\ncreation=" + std::u16string(value.begin(), value.end()) + u"\r\n");
        EXPECT_EQ(LookUpProfileValues(wide, {{"n", "creation", ""}})[0].value, value);
    }
}

TEST(ReadProfile, SeesWhatTheReaderSees) {
    const std::string file =
        "k=0\r\n; c\r\n[Note1]\r\n  Creation = ABC  \r\nbare\r\n[ x "
        "]tail\r\n[note1]\r\ncreation=2\r\n";
    const auto profile = ReadProfile(file);
    ASSERT_EQ(profile.size(), 3u);
    EXPECT_EQ(profile[1].name, "x");
    const ProfileSection* note = FindSection(profile, " NOTE1 ");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note, &profile[0]);
    ASSERT_NE(FindValue(*note, "creation"), nullptr);
    EXPECT_EQ(*FindValue(*note, "creation"), "ABC");
    EXPECT_EQ(*FindValue(*note, "bare"), "");
    EXPECT_EQ(FindValue(*note, "k"), nullptr);
    EXPECT_EQ(FindSection(profile, "missing"), nullptr);
    EXPECT_EQ(ReadProfile(Utf16File(u"[日本]\r\nk=ü\r\n"))[0].entries[0].second, "ü");
}

// A UTF-16LE file is read where it is, byte pairs as characters: characters
// with a byte of '[', ']', '=', CR or LF in them are none of these.
TEST(Utf16File, IsReadByCharactersNotBytes) {
    // U+015B is 5B 01, U+5B57 is 57 5B, U+0D0A is 0A 0D, U+3D5D is 5D 3D.
    const std::u16string text =
        u"x=\u015B\u5B57\r\n\u015Ba]=1\r\n[a]\r\nk=\u0D0A\u3D5D\r\ncreation=V\r\n"
        u"[\u015B]\r\ncreation=W\r\n";
    const std::string file = Utf16File(text);
    const auto found = LookUpProfileValues(
        file, {{"a", "creation", ""}, {"\u015B", "creation", ""}, {"\u015Ba", "creation", ""}});
    EXPECT_EQ(found[0].value, "V");
    EXPECT_EQ(found[1].value, "W");
    EXPECT_FALSE(found[2].section_found);
    const auto sections = ReadSectionsWithKey(file, "creation");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].first, "\u015B");
    EXPECT_EQ(sections[1].second, "W");
    EXPECT_EQ(ReadProfile(file)[0].entries[0].second, "\u0D0A\u3D5D");
    std::u16string expected = text;
    expected.replace(expected.find(u"=V"), 2, u"=Z");
    EXPECT_EQ(SetProfileValues(file, {{"A", "CREATION", "Z"}}), Utf16File(expected));
    // An odd final byte is no character, and stays.
    EXPECT_EQ(SetProfileValues(file + "\x5B", {{"a", "creation", "Z"}}),
              Utf16File(expected) + "\x5B");
}

// What a list reports is what the reader sees: the first section of each
// name, and the first "creation" key in it. Compared with the whole reading
// of each file, in both encodings, on the lines the list skips unread.
TEST(ReadSectionsWithKey, AgreesWithTheWholeReading) {
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "[n" + std::to_string(i % 23) + "]\r\ntitle=t\r\ncreation=" + std::to_string(i) +
                "\r\n";
    const std::string files[] = {
        "",
        "creation=0\n[a]\n",
        "[a]\r\ncreation=1\r\ncreation=2\r\n[b]\r\n  creation = 3 \r\n",
        "[a]\ncreate=x\nCREATION=1\n[b]\ncreationx=2\n",
        "[a]\ncreation=[x]\n[b]\nc=[y]\ncreation=2\n",
        "[a]\n\t [b]\ncreation=1\n x[c]\ncreation=2",
        "[a]\rcreation=1\r[b]\rcreation=2",
        "[a]\ncreation=1\n[A]\ncreation=2\n[b]\n[ a ]\n",
        "[a]\n;creation=1\ncreation=2\n",
        "[a\ncreation=1\n[b]x]\ncreation=2\n",
        "[a]\ncreation\n[b]\n=x\n creation=3",
        "\n\n[a]\n\n\ncreation=4\n\n",
        // Long names are compared eight letters at a time.
        "[Note-Long-Name]\ncreation=1\n[NOTE-LONG-name]\ncreation=2\n[note-long-nam]\n"
        "[note-long-name-2]\n[NOTE-LONG-NAME-2]\ncreation=3\n[Note@Long[Name]\n[note`long{name]\n",
        many,
    };
    for (const auto& text : files) {
        for (const bool wide : {false, true}) {
            std::u16string text16(text.begin(), text.end());
            const std::string file = wide ? Utf16File(text16) : text;
            std::vector<std::pair<std::string, std::optional<std::string>>> expected;
            const auto profile = ReadProfile(file);
            for (const auto& section : profile) {
                if (FindSection(profile, section.name) != &section) continue;
                const std::string* value = FindValue(section, "creation");
                expected.emplace_back(section.name, value ? std::optional(*value) : std::nullopt);
            }
            EXPECT_EQ(ReadSectionsWithKey(file, "creation"), expected)
                << Printable(text) << (wide ? " (UTF-16LE)" : "");
        }
    }
}

}  // namespace
}  // namespace brimtick
