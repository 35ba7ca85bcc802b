/*
 * Checks the path from six field texts, or one date-and-time string, to a 16-byte record and a
 * text key, and the way back. Fixed clocks replace the real one so that the milliseconds, the part
 * a clock supplies, are known beforehand. Two parameterised fixtures run tables: accepted rows
 * must give both the record and the key, refused rows an exact message. Separate tests then cover
 * the string form, the limits, padding, byte order and the real clock.
 */
#include "creation_record.h"

#include <gtest/gtest.h>

#include "error.h"

namespace brimtick {
namespace {

// A clock frozen on Friday 2026-12-11 09:08:07.654.
CreationRecord FrozenClock() { return {2026, 12, 5, 11, 9, 8, 7, 654}; }

// Keeps the parts as unconverted texts in reading order, year to second, so a row can hold "015"
// or "abc" as easily as a proper number.
DateTimeFields Fields(const char* y, const char* mo, const char* d, const char* h, const char* mi,
                      const char* s) {
    return {y, mo, d, h, mi, s};
}

// The two orders differ: the texts run year, month, day, while the record has the weekday between
// month and day. So {2010, 6, 2, 15, ...} is Tuesday 15 June, counting from Sunday as 0.
struct RecordCase {
    DateTimeFields fields;
    CreationRecord record;
    const char* key;
};

class RecordAndKey : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordAndKey, FromFields) {
    const auto& c = GetParam();
    // The frozen clock's year, 2026, is in none of the rows, so a date taken from the clock by
    // mistake would show. Only its 654 milliseconds may appear in the result.
    EXPECT_EQ(BuildCreationRecord(c.fields, FrozenClock), c.record);
    // The key needs no clock and has no milliseconds. Short texts are padded, so month "6" becomes
    // "06" and second "0" becomes "00".
    EXPECT_EQ(BuildCreationKey(c.fields), c.key);
}

// The weekday is the entered date's; the milliseconds stay the clock's.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAndKey,
    testing::Values(RecordCase{Fields("2010", "6", "15", "12", "30", "0"),
                               {2010, 6, 2, 15, 12, 30, 0, 654},
                               "2010.06.15_12-30-00_creation"},
                    RecordCase{Fields("2000", "1", "1", "0", "0", "0"),
                               {2000, 1, 6, 1, 0, 0, 0, 654},
                               "2000.01.01_00-00-00_creation"},
                    RecordCase{Fields("2015", "12", "31", "23", "59", "59"),
                               {2015, 12, 4, 31, 23, 59, 59, 654},
                               "2015.12.31_23-59-59_creation"},
                    RecordCase{Fields("2012", "2", "29", "1", "2", "3"),
                               {2012, 2, 3, 29, 1, 2, 3, 654},
                               "2012.02.29_01-02-03_creation"},
                    RecordCase{Fields("1601", "1", "1", "0", "0", "0"),
                               {1601, 1, 1, 1, 0, 0, 0, 654},
                               "1601.01.01_00-00-00_creation"},
                    RecordCase{Fields("30827", "12", "31", "23", "59", "59"),
                               {30827, 12, 5, 31, 23, 59, 59, 654},
                               "30827.12.31_23-59-59_creation"},
                    // Padded digits and a sign are still decimal integers; the key keeps the texts.
                    RecordCase{Fields("+2010", "06", "015", "12", "30", "0"),
                               {2010, 6, 2, 15, 12, 30, 0, 654},
                               "+2010.06.015_12-30-00_creation"}));

TEST(BuildCreationRecord, ReadsTheClockForMillisecondsOnly) {
    // Captured by reference, so calls made through a copy of the clock are counted here too.
    int calls = 0;
    const Clock counting = [&calls] {
        ++calls;
        // The values differ from the entered ones in every field, so a field wrongly taken from
        // the clock would be noticed.
        return CreationRecord{1999, 1, 1, 1, 1, 1, 1, 999};
    };
    const auto record = BuildCreationRecord(Fields("2010", "6", "15", "12", "30", "0"), counting);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(record.wMilliseconds, 999);
    // 2010-06-15 is a Tuesday, 2; the clock's own weekday says 1.
    EXPECT_EQ(record.wDayOfWeek, 2);
}

struct Refusal {
    DateTimeFields fields;
    const char* message;
};

// Shared by two tables below, one for texts that are no integers and one for integers that make no
// date or time.
class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithMessage) {
    try {
        BuildCreationRecord(GetParam().fields, FrozenClock);
        // Reached only if nothing was thrown. It ends the test by returning, so the handler below
        // does not run for it.
        FAIL() << "no error";
    } catch (const Error& e) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// Spaces, an empty text, hexadecimal and a comma are all refused. 99999999999 is all digits but
// does not fit in 32 bits, and it gets this message rather than the one about the range of years.
INSTANTIATE_TEST_SUITE_P(
    NotIntegers, Refused,
    testing::Values(
        Refusal{Fields("abc", "6", "15", "12", "30", "0"), "\"abc\" is an invalid integer"},
        Refusal{Fields("2010", "", "15", "12", "30", "0"), "\"\" is an invalid integer"},
        Refusal{Fields("2010", "6", "1 5", "12", "30", "0"), "\"1 5\" is an invalid integer"},
        Refusal{Fields("2010", "6", "15", " 12", "30", "0"), "\" 12\" is an invalid integer"},
        Refusal{Fields("2010", "6", "15", "12", "0x1E", "0"), "\"0x1E\" is an invalid integer"},
        Refusal{Fields("2010", "6", "15", "12", "30", "2,0"), "\"2,0\" is an invalid integer"},
        Refusal{Fields("99999999999", "6", "15", "12", "30", "0"),
                "\"99999999999\" is an invalid integer"},
        // The first bad field is the one reported.
        Refusal{Fields("2010", "x", "y", "12", "30", "0"), "\"x\" is an invalid integer"}));

// These texts are integers, so the refusal comes from the calendar or the limits. 1900 is
// divisible by 100 but not by 400, hence no leap year. 65546 cut to 16 bits would be 10, so the
// message must show the number as entered.
INSTANTIATE_TEST_SUITE_P(
    NoSuchDate, Refused,
    testing::Values(
        Refusal{Fields("2011", "2", "29", "0", "0", "0"), "2011-02-29 is not a valid date"},
        Refusal{Fields("2010", "2", "31", "0", "0", "0"), "2010-02-31 is not a valid date"},
        Refusal{Fields("2010", "4", "31", "0", "0", "0"), "2010-04-31 is not a valid date"},
        Refusal{Fields("1900", "2", "29", "0", "0", "0"), "1900-02-29 is not a valid date"},
        Refusal{Fields("2010", "13", "1", "0", "0", "0"), "2010-13-01 is not a valid date"},
        Refusal{Fields("2010", "0", "1", "0", "0", "0"), "2010-00-01 is not a valid date"},
        Refusal{Fields("2010", "6", "0", "0", "0", "0"), "2010-06-00 is not a valid date"},
        Refusal{Fields("1600", "12", "31", "0", "0", "0"),
                "1600-12-31 is not a valid date: the year must be from 1601 to 30827"},
        Refusal{Fields("65546", "6", "15", "0", "0", "0"),
                "65546-06-15 is not a valid date: the year must be from 1601 to 30827"},
        Refusal{Fields("2010", "6", "15", "24", "0", "0"), "24:00:00 is not a valid time"},
        Refusal{Fields("2010", "6", "15", "12", "60", "0"), "12:60:00 is not a valid time"},
        Refusal{Fields("2010", "6", "15", "12", "30", "-1"), "12:30:-1 is not a valid time"}));

TEST(ParseDateTime, TakesTheTwoShapesOnly) {
    EXPECT_EQ(ParseDateTime("2010-06-15 12:30:00").Fields().month, "06");
    // Absent is not the same as zero: without this part the clock's milliseconds are used.
    EXPECT_FALSE(ParseDateTime("2010-06-15 12:30:00").milliseconds);
    const DateTimeFields t = ParseDateTime("30827-12-31T23:59:59").Fields();
    EXPECT_EQ(BuildCreationKey(t), "30827.12.31_23-59-59_creation");
    // A fifth year digit is allowed, but a leading zero does not survive into the field text.
    EXPECT_EQ(ParseDateTime("01601-01-01 00:00:00").Fields().year, "1601");
    // The numbers are those the field texts give.
    EXPECT_EQ(ParseDateTime("02011-03-04T05:06:07.089").numbers,
              (std::array<long, 6>{2011, 3, 4, 5, 6, 7}));
    // Milliseconds must be exactly three digits after a point, so one, two, four or none are
    // refused, as is a comma. A year of six digits or a month of one fails as well.
    for (const char* bad :
         {"2010-06-15", "2010-6-15 12:30:00", "2010/06/15 12:30:00", "2010-06-15 12:30:0",
          "2010-06-15_12:30:00", " 2010-06-15 12:30:00", "x010-06-15 12:30:00",
          "123456-06-15 12:30:00", "2010-06-15 12:30:00.5", "2010-06-15 12:30:00.12",
          "2010-06-15 12:30:00.1234", "2010-06-15 12:30:00.", "2010-06-15 12:30:00,123",
          "2010-06-15 12:30:00.-12", ".123"}) {
        try {
            ParseDateTime(bad);
            // Records the failure and carries on, so the remaining texts are still tried.
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "expected YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS.mmm"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}

// What FormatDateTime writes reads back as the same record, milliseconds
// included, and the weekday comes from the date.
TEST(ParseDateTime, ReadsBackWhatIsFormatted) {
    // 777 is in none of the records below, so milliseconds lost in parsing would show up as the
    // clock's.
    const Clock clock = [] { return CreationRecord{2020, 1, 3, 1, 0, 0, 0, 777}; };
    for (const CreationRecord& r :
         {CreationRecord{2024, 3, 5, 1, 10, 20, 30, 123}, CreationRecord{1601, 1, 1, 1, 0, 0, 0, 0},
          CreationRecord{30827, 12, 5, 31, 23, 59, 59, 999}}) {
        const std::string text = FormatDateTime(r);
        const DateTimeText parsed = ParseDateTime(text);
        // The 1601 record has 0 milliseconds and must pass here too: a written ".000" counts as
        // present.
        ASSERT_TRUE(parsed.milliseconds) << text;
        EXPECT_EQ(BuildCreationRecord(parsed, clock), r) << text;
    }
    // Without milliseconds, the clock's, as the window's Set takes them.
    EXPECT_EQ(BuildCreationRecord(ParseDateTime("2024-03-01T10:20:30"), clock).wMilliseconds, 777);
}

TEST(CheckDateTime, NamesTheYearsAndRefusesAThousandthMillisecond) {
    // The nearest years outside the range on both sides, and zero.
    for (const char* year : {"1600", "30828", "0"}) {
        try {
            BuildCreationRecord(Fields(year, "1", "1", "0", "0", "0"));
            ADD_FAILURE() << year;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("the year must be from 1601 to 30827"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_NO_THROW(CheckDateTime({2010, 6, 2, 15, 12, 30, 0, 999}));
    try {
        // 1000 is the first value refused, 999 above the last accepted. The message prints all
        // four digits and leaves out the date, which is valid.
        CheckDateTime({2010, 6, 2, 15, 12, 30, 0, 1000});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "12:30:00.1000 is not a valid time");
    }
}

// Formatting checks no range: a month of 65535 is printed as it stands, though CheckDateTime takes
// no such date.
TEST(FormatDateTime, ShowsEveryFieldButTheWeekday) {
    EXPECT_EQ(FormatDateTime({2010, 6, 2, 15, 12, 30, 0, 5}), "2010-06-15 12:30:00.005");
    // Padded to each field's width, and wider only for a wider value.
    const std::pair<CreationRecord, const char*> cases[] = {
        {{1, 1, 0, 1, 0, 0, 0, 0}, "0001-01-01 00:00:00.000"},
        {{999, 10, 0, 9, 9, 59, 9, 99}, "0999-10-09 09:59:09.099"},
        {{65535, 65535, 0, 65535, 100, 7, 65535, 65535}, "65535-65535-65535 100:07:65535.65535"},
    };
    for (const auto& [record, text] : cases) EXPECT_EQ(FormatDateTime(record), text);
}

// Works on the length of the text, not its value. Even an empty text becomes "00"; refusing it is
// left to BuildCreationRecord.
TEST(PadTwoDigits, PadsShortTextsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "00"}, {"6", "06"}, {"15", "15"}, {"123", "123"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(PadTwoDigits(in), out) << in;
}

// Each field takes two bytes, low byte first: 2010 is 0x07DA, stored as DA 07, and 500 is 0x01F4,
// stored as F4 01. The weekday, 02 00, comes before the day, 0F 00.
TEST(CreationRecord, BytesAreLittleEndianInFieldOrder) {
    const CreationRecord record{2010, 6, 2, 15, 12, 30, 0, 500};
    const RecordBytes expected{0xDA, 0x07, 0x06, 0x00, 0x02, 0x00, 0x0F, 0x00,
                               0x0C, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xF4, 0x01};
    EXPECT_EQ(ToBytes(record), expected);
    EXPECT_EQ(FromBytes(expected), record);
}

// The real time cannot be known beforehand, so one reading is checked against itself: its fields
// must be in range and its weekday must match the one computed from its date.
TEST(LocalClock, GivesAConsistentLocalTime) {
    const CreationRecord now = LocalClock();
    EXPECT_NO_THROW(CheckDateTime(now));
    EXPECT_EQ(now.wDayOfWeek, DayOfWeek(now.wYear, now.wMonth, now.wDay));
    EXPECT_LT(now.wMilliseconds, 1000);
}

}  // namespace
}  // namespace brimtick
