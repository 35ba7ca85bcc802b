#include "profile_file.h"

namespace brimtick {

void WriteProfileValues(const std::vector<ProfileEdit>& edits, const std::string& path,
                        const EditOptions& options) {
    EditFile(
        path, [&edits](std::string_view old) { return SpliceProfileValues(old, edits); }, options);
}

void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options) {
    WriteProfileValues({{section, key, FormatStructValue(bytes)}}, path, options);
}

}  // namespace brimtick
