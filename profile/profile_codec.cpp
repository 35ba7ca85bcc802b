#include "profile_codec.h"

#include <array>

namespace brimtick {

std::string FormatStructValue(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2 + 2);
    unsigned sum = 0;
    for (const auto b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
        sum += b;
    }
    text += kHex[(sum >> 4) & 0xF];
    text += kHex[sum & 0xF];
    return text;
}

bool ParseStructValue(std::string_view text, std::span<std::uint8_t> bytes) {
    if (text.size() != bytes.size() * 2 + 2) return false;
    // A table rather than comparisons: a listing reads every note's value.
    static constexpr auto kNibbles = [] {
        std::array<signed char, 256> nibbles{};
        nibbles.fill(-1);
        for (int i = 0; i < 10; ++i) nibbles['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            nibbles['A' + i] = static_cast<signed char>(10 + i);
            nibbles['a' + i] = static_cast<signed char>(10 + i);
        }
        return nibbles;
    }();
    const auto nibble = [](char c) -> int { return kNibbles[static_cast<unsigned char>(c)]; };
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
