/*
 * Formats the bytes as hex digits plus a checksum byte, then has EditFile splice that one value
 * into whatever text each attempt reads.
 */
#include "profile_file.h"

namespace brimtick {

void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options) {
    const std::vector<ProfileEdit> edits = {{section, key, FormatStructValue(bytes)}};
    EditFile(
        path, [&edits](std::string_view old) { return SpliceProfileValues(old, edits); }, options);
}

}  // namespace brimtick
