#include "profile_codec.h"

#include <array>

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
    // A table rather than comparisons: a listing reads every note's value.
    static constexpr auto kNibbles = [] {
        std::array<signed char, 256> nibbles{};
        nibbles.fill(-1);
        for (std::size_t i = 0; i < 10; ++i) nibbles['0' + i] = static_cast<signed char>(i);
        for (std::size_t i = 0; i < 6; ++i) {
            nibbles['A' + i] = static_cast<signed char>(10 + i);
            nibbles['a' + i] = static_cast<signed char>(10 + i);
        }
        return nibbles;
    }();
    const auto nibble = [](char c) -> int { return kNibbles[static_cast<unsigned char>(c)]; };
    // Whether a character was no digit is asked once, at the end: a
    // nibble of -1 makes `any` negative.
    int any = 0;
    unsigned sum = 0;
    const auto byte_at = [&](std::size_t i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        any |= high | low;
        return static_cast<unsigned>(high * 16 + low) & 0xFF;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned byte = byte_at(i);
        bytes[i] = static_cast<std::uint8_t>(byte);
        sum += byte;
    }
    const unsigned check = byte_at(bytes.size());
    return any >= 0 && (sum & 0xFF) == check;
}

std::optional<std::vector<std::uint8_t>> ParseStructValue(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (!ParseStructValue(text, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace brimtick
