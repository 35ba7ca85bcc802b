#pragma once

// For the tests: a reader of a whole profile file, to see what the
// platform's reader sees after a write.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimtick {

// What the platform's reader sees: sections in file order (duplicates kept),
// their keys and values trimmed, comments and keys before the first section
// left out; UTF-16LE files decoded. Names and values are UTF-8.
struct ProfileSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};
std::vector<ProfileSection> ReadProfile(std::string_view file);

// The first matching section, then the first matching key in it, as the
// reader looks them up; nullptr when either is missing.
const ProfileSection* FindSection(const std::vector<ProfileSection>& profile,
                                  std::string_view name);
const std::string* FindValue(const ProfileSection& section, std::string_view key);

}  // namespace brimtick
