#include "profile_encoding.h"

#include "code_page.h"
#include "error.h"
#include "profile_names.h"
#include "utf.h"

namespace brimtick {

std::string Utf8Of(const Le16& text) {
    // The names and values of notes files are mostly ASCII: no decoding then.
    std::string ascii(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x80) return Utf16ToUtf8(text.str());
        ascii[i] = static_cast<char>(c);
    }
    return ascii;
}

std::string Encoded(std::u16string_view text) {
    std::string out(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

template <>
std::string TextIn<char>(const std::string& utf8) {
    // The platform would store such a text in the machine's code page, or
    // as '?': another machine would read a different name.
    if (!IsAscii(utf8))
        throw Error(QuotedId(utf8) +
                    " has characters outside ASCII, which an 8-bit file cannot hold faithfully");
    return utf8;
}

template <>
std::u16string TextIn<char16_t>(const std::string& utf8) {
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::u16string(utf8.begin(), utf8.end());
    auto wide = Utf8ToUtf16(utf8);
    if (!wide) throw Error(QuotedId(utf8) + " is not valid UTF-8");
    return *wide;
}

std::string Widened(std::string_view file, const CodePage& page) {
    std::string out;
    out.reserve(2 * file.size());
    for (std::size_t at = 0; at < file.size();) {
        const CodePageChar c = page.At(file.substr(at));
        out += static_cast<char>(c.unit & 0xFF);
        out += static_cast<char>(c.unit >> 8);
        at += c.length;
    }
    return out;
}

// Walked again rather than kept for every unit, which would take four or
// eight times the file.
std::vector<std::size_t> BytesAtUnits(std::string_view file, const CodePage& page,
                                      const std::vector<std::size_t>& units) {
    std::vector<std::size_t> bytes;
    bytes.reserve(units.size());
    std::size_t unit = 0, at = 0;
    for (const std::size_t wanted : units) {
        for (; unit < wanted && at < file.size(); ++unit) at += page.At(file.substr(at)).length;
        bytes.push_back(at);
    }
    return bytes;
}

}  // namespace brimtick
