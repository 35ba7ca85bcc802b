#include "lines.h"

#include <algorithm>
#include <regex>

#include "error.h"
#include "printable.h"
#include "utf.h"

namespace brimtick::cli {
namespace {

using namespace std::string_view_literals;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool NeedsQuotes(std::string_view id) {
    if (id.empty() || id.front() == ' ' || id.back() == ' ' || id.front() == '#') return true;
    // Printable ASCII but for the three leaves nothing to escape, in one
    // pass: a listing asks for every note's ID, and most are such.
    if (std::all_of(id.begin(), id.end(), [](char c) {
            return c >= 0x20 && c < 0x7F && c != ',' && c != '"' && c != '\\';
        }))
        return false;
    // A reader drops a byte-order mark at the start of a file: bare, the
    // first line's ID would lose it and name another note.
    if (id.starts_with(kUtf8Mark)) return true;
    // What a message would escape, the same way.
    return id.find_first_of(",\"\\") != std::string_view::npos || Printable(id) != id;
}

// UTF-16 text as UTF-8. An unpaired surrogate is refused rather than
// replaced: U+FFFD in an ID would name another note.
std::string FromUtf16(std::string_view bytes, bool big_endian) {
    const std::string name = big_endian ? "UTF-16BE" : "UTF-16LE";
    if (bytes.size() % 2 != 0)
        throw Error("the input is " + name +
                    " (by its byte-order mark) but ends in half a character");
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    }
    const auto high = [](char16_t u) { return u >= 0xD800 && u < 0xDC00; };
    const auto low = [](char16_t u) { return u >= 0xDC00 && u < 0xE000; };
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (high(units[i]) && i + 1 < units.size() && low(units[i + 1])) {
            ++i;
        } else if (high(units[i]) || low(units[i])) {
            throw Error("the input is " + name +
                        " (by its byte-order mark) but has an unpaired surrogate at byte " +
                        std::to_string(2 * i));
        }
    }
    return Utf16ToUtf8(units);
}

// The end of a line without the empty fields a spreadsheet writes for
// empty columns after the last one used.
std::string_view WithoutEmptyFields(std::string_view line, std::string_view separators) {
    while (!line.empty() &&
           (IsBlank(line.back()) || separators.find(line.back()) != std::string_view::npos))
        line.remove_suffix(1);
    return line;
}

// Where the last character of `set` is in `text`, as find_last_of says: that
// looks each character up with a call, which an import of thousands of
// lines felt. A line's date, at its end, is short.
std::size_t LastOf(std::string_view text, std::string_view set) {
    for (std::size_t i = text.size(); i-- > 0;) {
        if (std::any_of(set.begin(), set.end(), [c = text[i]](char s) { return s == c; })) return i;
    }
    return std::string_view::npos;
}

// "a comma or a tab", for messages.
std::string Named(std::string_view separators) {
    std::string out;
    for (const char c : separators) {
        if (!out.empty()) out += " or ";
        out += c == '\t'  ? "a tab"
               : c == ',' ? "a comma"
               : c == ';' ? "a semicolon"
                          : "\"" + std::string(1, c) + "\"";
    }
    return out;
}

// "ID,DATETIME or ID<tab>DATETIME", for messages.
std::string Forms(std::string_view separators) {
    std::string out;
    for (const char c : separators) {
        if (!out.empty()) out += " or ";
        out += "ID" + (c == '\t' ? std::string("<tab>") : std::string(1, c)) + "DATETIME";
    }
    return out;
}

}  // namespace

std::string DecodeInput(std::string bytes) {
    if (bytes.starts_with(kUtf8Mark)) return bytes.erase(0, kUtf8Mark.size());
    if (bytes.starts_with("\xFF\xFE")) return FromUtf16(std::string_view(bytes).substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return FromUtf16(std::string_view(bytes).substr(2), true);
    return bytes;
}

std::string_view SeparatorsOf(std::string_view line) {
    const std::string_view used = WithoutEmptyFields(line, ",;\t");
    const std::size_t last = used.find_last_of(",;\t");
    if (last != std::string_view::npos && used[last] == ';') return ";";
    return kListSeparators;
}

bool IsEmptyRow(std::string_view line) {
    return line.find_first_not_of(" \t,;") == std::string_view::npos;
}

std::string IdField(std::string_view id) {
    if (!NeedsQuotes(id)) return std::string(id);
    // The messages' own escapes, so that an ID reads the same in both;
    // quotes and backslashes, which they leave, apart. Neither is ever
    // inside a character of several bytes.
    std::string out = "\"";
    for (std::size_t at = 0; at <= id.size();) {
        const std::size_t end = std::min(id.find_first_of("\"\\", at), id.size());
        out += Printable(id.substr(at, end - at));
        if (end < id.size()) out += id[end] == '"' ? "\"\"" : "\\\\";
        at = end + 1;
    }
    return out + "\"";
}

LineFields SplitLine(std::string_view line, std::string_view separators) {
    LineFields fields;
    std::size_t rest;  // where the separator is
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line[first] == '"') {
        std::size_t i = first + 1;
        for (;; ++i) {
            if (i >= line.size()) throw Error("the quoted ID has no closing quote");
            const char c = line[i];
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    fields.id += '"';
                    ++i;
                    continue;
                }
                break;
            }
            if (c != '\\') {
                fields.id += c;
                continue;
            }
            if (i + 1 >= line.size()) throw Error("the quoted ID has no closing quote");
            const char e = line[++i];
            static constexpr std::string_view kFrom = "\\tnr0vf"sv, kTo = "\\\t\n\r\0\v\f"sv;
            if (const auto at = kFrom.find(e); at != std::string_view::npos) {
                fields.id += kTo[at];
            } else if (e == 'x' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 &&
                       HexDigit(line[i + 2]) >= 0) {
                fields.id += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
                i += 2;
            } else {
                throw Error("\"\\" + Printable(std::string_view(&e, 1)) +
                            "\" in a quoted ID is not an escape; write \\\\ for a backslash");
            }
        }
        rest = line.find_first_not_of(' ', i + 1);
        if (rest == std::string_view::npos || separators.find(line[rest]) == std::string_view::npos)
            throw Error("expected " + Named(separators) + " after the quoted ID");
    } else {
        rest = LastOf(WithoutEmptyFields(line, separators), separators);
        if (rest == std::string_view::npos)
            throw Error("expected " + Forms(separators) +
                        " (a line that starts with # is skipped; --delimiter names the separator)");
        fields.id = line.substr(0, rest);
    }
    std::string_view value = WithoutEmptyFields(line.substr(rest + 1), separators);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    // Some spreadsheets quote every field; no date holds a quote.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
        value.substr(1, value.size() - 2).find('"') == std::string_view::npos)
        value = value.substr(1, value.size() - 2);
    fields.value = value;
    return fields;
}

std::string ReformattedDateHint(std::string_view value) {
    // Day and month with dots or slashes, a 12-hour clock, or the seconds
    // dropped: the short forms spreadsheets show a date in, and save it so.
    static const std::regex reformatted(
        R"(^(\d{1,2}[./]\d{1,2}[./]\d{2,4}|\d{4}/\d{1,2}/\d{1,2})([ T].*)?$|)"
        R"(^.*\d ?[AaPp][Mm]$|^\d{4}-\d{1,2}-\d{1,2}[ T]\d{1,2}:\d{2}$)");
    if (!std::regex_match(value.begin(), value.end(), reformatted)) return "";
    return "; a spreadsheet seems to have reformatted it: before saving, format the column as "
           "text or as yyyy-mm-dd hh:mm:ss.000, or import the listing without opening it in a "
           "spreadsheet";
}

}  // namespace brimtick::cli
