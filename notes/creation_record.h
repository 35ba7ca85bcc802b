#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brimtick {

// The platform's SYSTEMTIME, field for field; the file stores it as these
// 16 bytes, each field little-endian.
struct CreationRecord {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;

    bool operator==(const CreationRecord&) const = default;
};
static_assert(sizeof(CreationRecord) == 16, "CreationRecord must match SYSTEMTIME");

using RecordBytes = std::array<std::uint8_t, 16>;

// The record as the file stores it, independent of the host's byte order.
RecordBytes ToBytes(const CreationRecord& record);
CreationRecord FromBytes(const RecordBytes& bytes);

// The six texts of the year, month, day, hour, minute and second fields.
struct DateTimeFields {
    std::string year, month, day, hour, minute, second;
};

// A source of the current local date and time, all eight fields filled.
// Tests pass their own; LocalClock is the system's.
using Clock = std::function<CreationRecord()>;
CreationRecord LocalClock();

// Builds the record from the current local time with the six fields put in.
// Throws Error when a text is not a decimal integer (the message quotes it),
// or when the date or the time does not exist; nothing is read from the
// clock's date then. wDayOfWeek is the weekday of the entered date;
// wMilliseconds is the clock's.
CreationRecord BuildCreationRecord(const DateTimeFields& fields, const Clock& clock = LocalClock);

// "2010.06.15_12-30-00_creation": the year text as shown, the other five
// padded to two digits. Never fails.
std::string BuildCreationKey(const DateTimeFields& fields);

// Puts "0" in front until the text has at least two characters.
std::string PadTwoDigits(std::string text);

// A date and time as typed: the six fields' numbers, and the milliseconds
// when the text gives them (a backup restores them exactly).
struct DateTimeText {
    std::array<long, 6> numbers{};  // year, month, day, hour, minute, second
    std::optional<std::uint16_t> milliseconds;
    // The six field texts: the year without leading zeros, the others in two digits.
    DateTimeFields Fields() const;
};

// The shapes ParseDateTime takes, for messages and help.
inline constexpr const char* kDateTimeForm = "YYYY-MM-DD HH:MM:SS";
inline constexpr const char* kDateTimeMillisecondsForm = "YYYY-MM-DD HH:MM:SS.mmm";

// "YYYY-MM-DD HH:MM:SS", or with "T" between date and time, optionally
// followed by "." and three digits of milliseconds (what FormatDateTime
// writes), as the six fields' numbers, read as the field texts would be. Throws
// Error naming the shapes for any other; whether the date exists is
// BuildCreationRecord's to say.
DateTimeText ParseDateTime(std::string_view text);

// As above, with the text's milliseconds in place of the clock's when it
// gives them.
CreationRecord BuildCreationRecord(const DateTimeText& text, const Clock& clock = LocalClock);

// "2010-06-15 12:30:00.500": ParseDateTime reads it back.
std::string FormatDateTime(const CreationRecord& record);
// The same at the end of `text`, which a listing reuses for every line.
void AppendDateTime(std::string& text, const CreationRecord& record);

// 0 = Sunday ... 6 = Saturday, for a date known to exist.
std::uint16_t DayOfWeek(int year, unsigned month, unsigned day);

// The years the platform can turn into a time.
inline constexpr int kFirstYear = 1601;
inline constexpr int kLastYear = 30827;

// Throws Error unless the record holds a real date (years kFirstYear to
// kLastYear) and a real time of day, milliseconds included.
void CheckDateTime(const CreationRecord& record);

}  // namespace brimtick
