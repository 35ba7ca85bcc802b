#pragma once

// A binary value as the platform's profile routines store it in the text of
// a profile file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick {

// Two uppercase hex digits per byte, then the checksum byte (sum mod 256).
std::string FormatStructValue(std::span<const std::uint8_t> bytes);
// The same into `text`, which keeps its room: an import formats thousands.
void FormatStructValue(std::span<const std::uint8_t> bytes, std::string& text);

// The bytes back from a value text, checked as the platform's reader checks
// it: exactly 2*size+2 hex digits and a matching checksum; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> ParseStructValue(std::string_view text, std::size_t size);
// The same into `bytes`, as many as it holds: false when the text is not one.
bool ParseStructValue(std::string_view text, std::span<std::uint8_t> bytes);

}  // namespace brimtick
