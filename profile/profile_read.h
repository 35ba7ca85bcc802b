#pragma once

// Reading an ini-style profile file as the platform's reader sees it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "new_content.h"

namespace brimtick {

// The first section of each name, in file order, with the value of `key` in
// it (nullopt when it has none), as the reader sees them. One pass, and
// nothing kept of the other keys: for listing large files.
std::vector<std::pair<std::string, std::optional<std::string>>> ReadSectionsWithKey(
    std::string_view file, std::string_view key);
// The same, one section at a time, keeping nothing but which names it has
// seen (8 bytes a name). The texts are UTF-8 and live only during the call.
// The file is read once, a piece at a time; 8-bit text with a byte outside
// ASCII is read again whole from there, in the code page, the sections
// already passed on skipped.
void VisitSectionsWithKey(
    ByteSource& file, std::string_view key,
    const std::function<void(std::string_view name, std::optional<std::string_view> value)>& visit);
void VisitSectionsWithKey(
    std::string_view file, std::string_view key,
    const std::function<void(std::string_view name, std::optional<std::string_view> value)>& visit);

}  // namespace brimtick
