/*
 * Turns profile text into a list of sections in one pass over its lines, then answers lookups by
 * scanning that list from the front. The lookups return pointers into the caller's list, valid
 * only while it lives unchanged.
 */
#include "profile_reader.h"

#include "profile_encoding.h"
#include "profile_lines.h"

namespace brimtick {

namespace {

template <class C>
std::vector<ProfileSection> Read(View<C> text, std::size_t start) {
    std::vector<ProfileSection> sections;
    ForEachLine<C>(text, start, [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end);
        if (line.kind == LineKind::kSection) {
            sections.push_back({Utf8Of(line.name), {}});
        } else if (line.kind == LineKind::kKey && !sections.empty()) {
            // Both bounds are offsets into the whole text, while substr wants a length.
            const auto value = text.substr(line.value_begin, line.value_end - line.value_begin);
            // Keys join the latest header's section: "[a]", "[A]", "y=2" puts y in the second
            // entry, so FindSection for "a" leads to one without it.
            sections.back().entries.emplace_back(Utf8Of(line.name), Utf8Of(value));
        }
    });
    return sections;
}

}  // namespace

std::vector<ProfileSection> ReadProfile(std::string_view file) {
    return WithText(file, [](auto text, std::size_t start) {
        return Read<UnitOf<decltype(text)>>(text, start);
    });
}

const ProfileSection* FindSection(const std::vector<ProfileSection>& profile,
                                  std::string_view name) {
    name = Trim(name);
    for (const auto& section : profile) {
        if (EqualFolded<char>(section.name, name)) return &section;
    }
    return nullptr;
}

const std::string* FindValue(const ProfileSection& section, std::string_view key) {
    key = Trim(key);
    // Bound by reference, so the address returned is the stored string's.
    for (const auto& [name, value] : section.entries) {
        if (EqualFolded<char>(name, key)) return &value;
    }
    return nullptr;
}

}  // namespace brimtick
