#include "profile_codec.h"

namespace brimtick {

std::string FormatStructValue(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Written in place: an import formats thousands.
    std::string text(bytes.size() * 2 + 2, '\0');
    unsigned sum = 0;
    std::size_t at = 0;
    for (const auto b : bytes) {
        text[at++] = kHex[b >> 4];
        text[at++] = kHex[b & 0xF];
        sum += b;
    }
    text[at++] = kHex[(sum >> 4) & 0xF];
    text[at] = kHex[sum & 0xF];
    return text;
}

bool ParseStructValue(std::string_view text, std::span<std::uint8_t> bytes) {
    if (text.size() != bytes.size() * 2 + 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    unsigned sum = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        const auto byte = static_cast<unsigned>(high * 16 + low);
        if (i == bytes.size()) return (sum & 0xFF) == byte;
        bytes[i] = static_cast<std::uint8_t>(byte);
        sum += byte;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> ParseStructValue(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (!ParseStructValue(text, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace brimtick
