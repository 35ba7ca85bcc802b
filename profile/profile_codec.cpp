/*
 * Turns binary values into hex text and back, with a checksum byte at the end that the parser
 * verifies. The forms that return a new string or vector size the storage and leave the work to
 * the forms that fill the caller's. Both directions use lookup tables built at compile time, so
 * calls share no changing state.
 */
#include "profile_codec.h"

#include <array>
#include <cstring>

namespace brimtick {

std::string FormatStructValue(std::span<const std::uint8_t> bytes) {
    std::string text;
    FormatStructValue(bytes, text);
    return text;
}

void FormatStructValue(std::span<const std::uint8_t> bytes, std::string& text) {
    // Both digits of a byte at once, from a table.
    static constexpr auto kDigits = [] {
        constexpr char kHex[] = "0123456789ABCDEF";
        std::array<char, 512> digits{};
        for (std::size_t b = 0; b < 256; ++b) {
            digits[2 * b] = kHex[b >> 4];
            digits[2 * b + 1] = kHex[b & 0xF];
        }
        return digits;
    }();
    // The exact final length, since `put` writes through a raw pointer with no bounds check.
    text.resize(bytes.size() * 2 + 2);
    char* out = text.data();
    unsigned sum = 0;
    const auto put = [&out](unsigned b) {
        std::memcpy(out, &kDigits[2 * b], 2);
        out += 2;
    };
    for (const auto b : bytes) {
        put(b);
        sum += b;
    }
    // Bytes FF 02 sum to 0x101, so the text is "FF0201"; no bytes at all give "00".
    put(sum & 0xFF);
}

bool ParseStructValue(std::string_view text, std::span<std::uint8_t> bytes) {
    // Must come first: `byte_at` indexes the text unchecked.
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
    // A plain char may be signed, and a byte from 0x80 up would then index below the table.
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
        // Stored before the checksum is compared, so `bytes` is already overwritten when the
        // result is false.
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
