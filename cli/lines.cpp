#include "lines.h"

#include "error.h"
#include "profile_names.h"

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

bool NeedsQuotes(std::string_view id) {
    if (id.empty() || id.front() == ' ' || id.back() == ' ' || id.front() == '#') return true;
    // What a message would escape, the same way.
    return id.find_first_of(",\"\\") != std::string_view::npos || Printable(id) != id;
}

}  // namespace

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

LineFields SplitLine(std::string_view line) {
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
        if (rest == std::string_view::npos || (line[rest] != ',' && line[rest] != '\t'))
            throw Error("expected a comma or a tab after the quoted ID");
    } else {
        std::string_view trimmed = line;
        while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
        rest = trimmed.find_last_of(",\t");
        if (rest == std::string_view::npos)
            throw Error(
                "expected ID,DATETIME or ID<tab>DATETIME (a line that starts with # is "
                "skipped)");
        fields.id = line.substr(0, rest);
    }
    std::string_view value = line.substr(rest + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    // Some spreadsheets quote every field; no date holds a quote.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
        value.substr(1, value.size() - 2).find('"') == std::string_view::npos)
        value = value.substr(1, value.size() - 2);
    fields.value = value;
    return fields;
}

}  // namespace brimtick::cli
