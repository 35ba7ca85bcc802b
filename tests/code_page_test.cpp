// 8-bit files read as the reader reads them: converted with the ANSI code
// page, names then matched as in UTF-16 text.

#include "code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "profile_read.h"
#include "profile_splice.h"
#include "support.h"

namespace brimtick {
namespace {

using namespace std::string_literals;

// Whether the writer reads in `code_page` here: on Windows only the
// system's is ever used.
bool ReadsIn(unsigned code_page) {
    UseCodePage(code_page);
    return CodePageInUse() == code_page;
}

TEST(CodePage, OfTheLocaleAsWineTakesIt) {
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"de_DE.UTF-8", 1252}, {"en_US.ISO-8859-1", 1252},
        {"fr_FR@euro", 1252},  {"C", 1252},
        {"C.UTF-8", 1252},     {"", 1252},
        {"pl_PL.UTF-8", 1250}, {"ru_RU.UTF-8", 1251},
        {"uk_UA", 1251},       {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254}, {"he_IL", 1255},
        {"ar_EG.UTF-8", 1256}, {"lt_LT", 1257},
        {"vi_VN", 1258},       {"th_TH", 874},
        {"ja_JP.UTF-8", 932},  {"zh_CN.GB2312", 936},
        {"ko_KR.EUC-KR", 949}, {"zh_TW.Big5", 950},
        {"zh_HK.UTF-8", 950},  {"xx_YY.UTF-8", std::nullopt},
    };
    for (const auto& [locale, code_page] : cases)
        EXPECT_EQ(CodePageOfLocale(locale), code_page) << locale;
}

TEST(CodePage, RefusesOneItCannotConvert) {
    EXPECT_EQ(test::ErrorOf([] { UseCodePage(65001); }),
              "code page 65001 is not one this program converts (874, 932, 936, 949, 950, 1250 "
              "to 1258)");
    EXPECT_EQ(test::ErrorOf([] { CodePage page(437); }),
              "code page 437 is not one this program converts (874, 932, 936, 949, 950, 1250 "
              "to 1258)");
}

// The writer opens a code page to look for such characters only where this
// says it may have them; every code page is opened here to hold it to that.
TEST(CodePage, KnowsWhichFoldCharactersToAscii) {
    for (const unsigned code_page : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u,
                                     1254u, 1255u, 1256u, 1257u, 1258u}) {
        const CodePage page(code_page);
        bool any = false;
        for (unsigned b = 0x80; b < 256; ++b)
            any = any || page.FoldsToAscii(static_cast<unsigned char>(b));
        EXPECT_EQ(any, CodePageMayFoldToAscii(code_page)) << code_page;
    }
    const CodePage turkish(1254);
    EXPECT_TRUE(turkish.FoldsToAscii(0xFD));  // dotless i
    EXPECT_TRUE(turkish.FoldsToAscii(0xDD));  // dotted capital I
}

TEST(CodePage, ConvertsACharacterAtATime) {
    const CodePage latin(1252), japanese(932);
    EXPECT_EQ(latin.At("\xFC").unit, u'ü');
    EXPECT_EQ(latin.At("\x80").unit, u'€');
    // A lead byte and a second byte that is "]" are one character.
    EXPECT_EQ(japanese.At("\x81\x5D").unit, u'‐');
    EXPECT_EQ(japanese.At("\x81\x5D").length, 2);
    EXPECT_EQ(japanese.At("\x81").unit, u'\xFFFD');
    EXPECT_EQ(latin.Encode(u"Grüße"),
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(latin.Encode(u"日本"), std::nullopt);
    // No look-alike: Windows' best fit would write "A".
    EXPECT_EQ(latin.Encode(u"Ā"), std::nullopt);
    EXPECT_EQ(japanese.Encode(u"ソ‐"), "\x83\x5C\x81\x5D");
}

struct Edit8 {
    const char* name;
    unsigned code_page;
    std::string before;
    std::string id;
    std::string after;  // or the error
};

void PrintTo(const Edit8& c, std::ostream* os) { *os << c.name; }

class InCodePage : public testing::TestWithParam<Edit8> {};

// Set as Windows sets it: the section it finds, in the file's own bytes,
// or a refusal where Wine would find another or the ID has no place in the
// code page.
TEST_P(InCodePage, SetsWhereWindowsFindsTheNote) {
    const Edit8& c = GetParam();
    if (!ReadsIn(c.code_page)) GTEST_SKIP() << "the system's code page is not " << c.code_page;
    std::string result;
    try {
        result = SetProfileValues(c.before, {{c.id, "creation", "V"}});
    } catch (const Error& e) {
        result = e.what();
    }
    EXPECT_EQ(result, c.after);
    UseCodePage(1252);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InCodePage,
    testing::Values(
        Edit8{"same_spelling", 1252,
              "[\xFC"
              "berweisung]\r\nx=1\r\n",
              "überweisung",
              "[\xFC"
              "berweisung]\r\nx=1\r\ncreation=V\r\n"},
        Edit8{"new_section", 1252, "[a]\r\n", "Grüße",
              "[a]\r\n[Gr\xFC\xDF"
              "e]\r\ncreation=V\r\n"},
        Edit8{"value_replaced_other_bytes_kept", 1252,
              "[\xFC]\r\ncreation=old\r\n;\x81\x8D \xFF\r\n", "ü",
              "[\xFC]\r\ncreation=V\r\n;\x81\x8D \xFF\r\n"},
        // Windows folds Ü to ü, Wine only ASCII letters.
        Edit8{"case_outside_ascii", 1252,
              "[\xDC"
              "BERWEISUNG]\r\n",
              "überweisung",
              "line 1 (\"[ÜBERWEISUNG]\") differs from \"überweisung\" only in the case of "
              "letters outside ASCII, which Windows and Wine match differently"},
        Edit8{"ascii_case_is_fine", 1252,
              "[\xFC"
              "BERWEISUNG]\r\n",
              "überweisung",
              "[\xFC"
              "BERWEISUNG]\r\ncreation=V\r\n"},
        Edit8{"outside_the_code_page", 1252, "[a]\r\n", "日本",
              "\"日本\" has characters that code page 1252 does not have, which Windows would "
              "write as \"?\""},
        Edit8{"utf8_mark", 1252, "\xEF\xBB\xBF[a]\r\n", "ü",
              "\"ü\" has characters outside ASCII, and the file starts with a UTF-8 mark, which "
              "Wine reads as UTF-8 and Windows does not"},
        Edit8{"cyrillic", 1251, "[\xE7\xE0\xEC\xE5\xF2\xEA\xE0]\r\n", "заметка",
              "[\xE7\xE0\xEC\xE5\xF2\xEA\xE0]\r\ncreation=V\r\n"},
        // Windows takes [dız] for "diz"; Wine does not, and finds [diz].
        Edit8{"turkish_dotless_i_before_an_ascii_name", 1254, "[d\xFDz]\r\n[diz]\r\n", "diz",
              "line 1 (\"[dız]\") differs from \"diz\" only in the case of letters outside "
              "ASCII, which Windows and Wine match differently"},
        Edit8{"turkish_dotless_i_alone", 1254, "[d\xFDz]\r\nx=1\r\n", "dız",
              "[d\xFDz]\r\nx=1\r\ncreation=V\r\n"},
        // The other way round, in a file with nothing outside ASCII to show it.
        Edit8{"turkish_dotless_i_in_the_name_only", 1254, "[diz]\r\nx=1\r\n", "dız",
              "line 1 (\"[diz]\") differs from \"dız\" only in the case of letters outside "
              "ASCII, which Windows and Wine match differently"},
        // The second byte of ‐ is "]": the name does not end there.
        Edit8{"japanese_second_byte_bracket", 932, "[\x81\x5D]\r\ncreation=old\r\n", "‐",
              "[\x81\x5D]\r\ncreation=V\r\n"},
        // Double-byte characters before and after: the value is found by
        // character and replaced by byte.
        Edit8{"japanese_between_others", 932,
              "[\x83\x5C]\r\n;\x93\xFA\x96\x7B\r\n[\x81\x5D]\r\ncreation=old\r\n[\x93\xFA]\r\n",
              "‐", "[\x83\x5C]\r\n;\x93\xFA\x96\x7B\r\n[\x81\x5D]\r\ncreation=V\r\n[\x93\xFA]\r\n"},
        Edit8{"japanese_new_section", 932, "[a]\r\n", "ソ", "[a]\r\n[\x83\x5C]\r\ncreation=V\r\n"}),
    [](const testing::TestParamInfo<Edit8>& row) { return row.param.name; });

TEST(InCodePage, LooksUpAndListsAsWindowsReads) {
    if (!ReadsIn(1252)) GTEST_SKIP() << "the system's code page is not 1252";
    const std::string file =
        "[\xFC"
        "berweisung]\r\ncreation=x\r\n[a]\r\n";
    const auto found = LookUpProfileValues(file, {{"Überweisung", "creation", ""}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].section_found);
    EXPECT_EQ(found[0].value, "x");
    EXPECT_EQ(ReadSectionsWithKey(file, "creation"),
              (std::vector<std::pair<std::string, std::optional<std::string>>>{
                  {"überweisung", "x"}, {"a", std::nullopt}}));
}

}  // namespace
}  // namespace brimtick
