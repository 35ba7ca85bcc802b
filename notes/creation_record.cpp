#include "creation_record.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "error.h"
#include "profile_names.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brimtick {

RecordBytes ToBytes(const CreationRecord& r) {
    const std::uint16_t fields[8] = {r.wYear, r.wMonth,  r.wDayOfWeek, r.wDay,
                                     r.wHour, r.wMinute, r.wSecond,    r.wMilliseconds};
    RecordBytes bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(fields[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
    }
    return bytes;
}

CreationRecord FromBytes(const RecordBytes& b) {
    auto field = [&b](std::size_t i) {
        return static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    };
    return {field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7)};
}

CreationRecord LocalClock() {
#ifdef _WIN32
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
            st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
#else
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    auto u16 = [](long v) { return static_cast<std::uint16_t>(v); };
    return {u16(local.tm_year + 1900), u16(local.tm_mon + 1), u16(local.tm_wday),
            u16(local.tm_mday),        u16(local.tm_hour),    u16(local.tm_min),
            u16(local.tm_sec),         u16(ms.count())};
#endif
}

namespace {

// Decimal only, with an optional sign, within 32 bits: the texts come from
// spinners, so anything else means the field was tampered with.
long ToInteger(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw Error("\"" + Printable(text) + "\" is an invalid integer");
    }
    return value;
}

bool IsLeapYear(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

long DaysInMonth(long year, long month) {
    static constexpr long kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void CheckDateTime(long year, long month, long day, long hour, long minute, long second) {
    char text[128];
    if (year < kFirstYear || year > kLastYear) {
        std::snprintf(text, sizeof text,
                      "%04ld-%02ld-%02ld is not a valid date: the year must be from %d to %d", year,
                      month, day, kFirstYear, kLastYear);
        throw Error(text);
    }
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld is not a valid date", year, month, day);
        throw Error(text);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld is not a valid time", hour, minute,
                      second);
        throw Error(text);
    }
}

}  // namespace

std::uint16_t DayOfWeek(int year, unsigned month, unsigned day) {
    const std::chrono::sys_days date{std::chrono::year{year} / std::chrono::month{month} /
                                     std::chrono::day{day}};
    return static_cast<std::uint16_t>(std::chrono::weekday{date}.c_encoding());
}

void CheckDateTime(const CreationRecord& r) {
    CheckDateTime(r.wYear, r.wMonth, r.wDay, r.wHour, r.wMinute, r.wSecond);
    // The platform turns no time with a thousandth millisecond into a time,
    // and no text could show it.
    if (r.wMilliseconds > 999) {
        const std::string shown = FormatDateTime(r);
        throw Error(shown.substr(shown.find(' ') + 1) + " is not a valid time");
    }
}

namespace {

// The record of these six numbers, checked, from the current local time.
CreationRecord Build(const std::array<long, 6>& numbers, const Clock& clock) {
    CreationRecord record = clock();
    const auto [year, month, day, hour, minute, second] = numbers;
    // The note manager cannot turn a date that does not exist into a time, so
    // such a record would be stored and never read.
    CheckDateTime(year, month, day, hour, minute, second);
    auto u16 = [](long v) { return static_cast<std::uint16_t>(v); };
    record.wYear = u16(year);
    record.wMonth = u16(month);
    record.wDay = u16(day);
    record.wHour = u16(hour);
    record.wMinute = u16(minute);
    record.wSecond = u16(second);
    // A weekday that contradicts the record's own date helps no reader.
    record.wDayOfWeek =
        DayOfWeek(static_cast<int>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
    return record;
}

}  // namespace

CreationRecord BuildCreationRecord(const DateTimeFields& fields, const Clock& clock) {
    return Build({ToInteger(fields.year), ToInteger(fields.month), ToInteger(fields.day),
                  ToInteger(fields.hour), ToInteger(fields.minute), ToInteger(fields.second)},
                 clock);
}

CreationRecord BuildCreationRecord(const DateTimeText& text, const Clock& clock) {
    CreationRecord record = Build(text.numbers, clock);
    if (text.milliseconds) record.wMilliseconds = *text.milliseconds;
    return record;
}

DateTimeFields DateTimeText::Fields() const {
    const auto two = [](long n) { return PadTwoDigits(std::to_string(n)); };
    return {std::to_string(numbers[0]),
            two(numbers[1]),
            two(numbers[2]),
            two(numbers[3]),
            two(numbers[4]),
            two(numbers[5])};
}

DateTimeText ParseDateTime(std::string_view text) {
    const auto bad = [whole = text]() -> Error {
        return Error("\"" + Printable(whole) + "\" is not a date and time: expected " +
                     kDateTimeForm + " or " + kDateTimeMillisecondsForm);
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // ".mmm" at the end: exactly three digits, as FormatDateTime writes
    // them, so that ".5" cannot be read as 5 or as 500.
    std::optional<std::uint16_t> milliseconds;
    if (text.size() > 4 && text[text.size() - 4] == '.') {
        const std::string_view ms = text.substr(text.size() - 3);
        if (!digit(ms[0]) || !digit(ms[1]) || !digit(ms[2])) throw bad();
        milliseconds =
            static_cast<std::uint16_t>((ms[0] - '0') * 100 + (ms[1] - '0') * 10 + (ms[2] - '0'));
        text.remove_suffix(4);
    }
    // The year has four or five digits (up to 30827); every other part two.
    const std::size_t year_digits = text.size() == 19 ? 4 : text.size() == 20 ? 5 : 0;
    if (year_digits == 0) throw bad();
    const std::string_view year = text.substr(0, year_digits);
    const std::string_view rest = text.substr(year_digits);
    static constexpr std::string_view kShape = "-99-99 99:99:99";
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = rest[i];
        const bool ok = kShape[i] == '9'   ? digit(c)
                        : kShape[i] == ' ' ? (c == ' ' || c == 'T')
                                           : c == kShape[i];
        if (!ok) throw bad();
    }
    for (char c : year) {
        if (!digit(c)) throw bad();
    }
    // Digits only, checked above: read here rather than as texts, since an
    // import reads thousands.
    const auto number = [](std::string_view digits) {
        long n = 0;
        for (const char c : digits) n = n * 10 + (c - '0');
        return n;
    };
    const auto part = [&](std::size_t at) { return number(rest.substr(at, 2)); };
    return {{number(year), part(1), part(4), part(7), part(10), part(13)}, milliseconds};
}

void AppendDateTime(std::string& text, const CreationRecord& r) {
    // By hand rather than through printf, two digits at a time from a
    // table, into a buffer of its own: `list` formats one per note.
    static constexpr auto kPairs = [] {
        std::array<char, 200> pairs{};
        for (std::size_t i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    char out[48];  // seven fields of at most five digits, and their separators
    char* end = out;
    const auto put = [&end](unsigned value, std::size_t digits, char after) {
        // The fields have 16 bits: five digits at most.
        static constexpr unsigned kTens[] = {1, 10, 100, 1000, 10000};
        std::size_t n = digits;
        while (n < 5 && value >= kTens[n]) ++n;
        char* at = end + n;
        for (; at - end >= 2; value /= 100) {
            at -= 2;
            std::memcpy(at, &kPairs[2 * (value % 100)], 2);
        }
        if (at != end) *--at = static_cast<char>('0' + value);
        end += n;
        if (after != '\0') *end++ = after;
    };
    put(r.wYear, 4, '-');
    put(r.wMonth, 2, '-');
    put(r.wDay, 2, ' ');
    put(r.wHour, 2, ':');
    put(r.wMinute, 2, ':');
    put(r.wSecond, 2, '.');
    put(r.wMilliseconds, 3, '\0');
    text.append(out, end);
}

std::string FormatDateTime(const CreationRecord& r) {
    std::string text;
    text.reserve(24);
    AppendDateTime(text, r);
    return text;
}

std::string PadTwoDigits(std::string text) {
    while (text.size() < 2) text.insert(text.begin(), '0');
    return text;
}

std::string BuildCreationKey(const DateTimeFields& f) {
    return f.year + "." + PadTwoDigits(f.month) + "." + PadTwoDigits(f.day) + "_" +
           PadTwoDigits(f.hour) + "-" + PadTwoDigits(f.minute) + "-" + PadTwoDigits(f.second) +
           "_creation";
}

}  // namespace brimtick
