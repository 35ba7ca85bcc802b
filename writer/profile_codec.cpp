/*
 * Turns bytes into hex text ending in a one-byte checksum, and back, refusing text whose length,
 * digits or checksum do not fit.
 */
#include "profile_codec.h"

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
    // Only the sum's low byte is kept: 01 FF adds up to 0x100, which gives 01FF00.
    text += kHex[(sum >> 4) & 0xF];
    text += kHex[sum & 0xF];
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseStructValue(std::string_view text, std::size_t size) {
    // Keeps the reads below in bounds: the length is even, so text[i + 1] exists, and at least 2,
    // so bytes.back() does even for size 0.
    if (text.size() != size * 2 + 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        // The last pair is the checksum itself, so it stays out of the sum.
        if (i < size * 2) sum += bytes.back();
    }
    const std::uint8_t checksum = bytes.back();
    bytes.pop_back();
    if ((sum & 0xFF) != checksum) return std::nullopt;
    return bytes;
}

}  // namespace brimtick
