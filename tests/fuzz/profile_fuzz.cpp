// Arbitrary file bytes and note IDs: every write either fails with a clear
// error, or leaves a file whose reader view is the old one plus the one
// value, and whose bytes differ from the old ones in one place only.
//
// Input: the ID, a 0xFF byte, then the file.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "code_page.h"
#include "error.h"
#include "new_content.h"
#include "profile_pieces.h"
#include "profile_read.h"
#include "profile_reader.h"
#include "profile_splice.h"
#include "utf.h"

namespace {

using brimtick::ProfileSection;

std::vector<ProfileSection> Expected(std::vector<ProfileSection> view, const std::string& id,
                                     const std::string& value) {
    auto* section = const_cast<ProfileSection*>(brimtick::FindSection(view, id));
    if (section == nullptr) {
        std::string name = id;
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        view.push_back({name, {{"creation", value}}});
        return view;
    }
    if (auto* old = const_cast<std::string*>(brimtick::FindValue(*section, "creation"))) {
        *old = value;
    } else {
        section->entries.emplace_back("creation", value);
    }
    return view;
}

bool SameView(const std::vector<ProfileSection>& a, const std::vector<ProfileSection>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].entries != b[i].entries) return false;
    }
    return true;
}

// The ID as an 8-bit file spells it: in the reader's code page. A write
// that succeeded found a spelling, so there is one.
std::string AsTheFileSpellsIt(const std::string& id, const std::string& file) {
    if (file.starts_with("\xFF\xFE")) return id;
    const auto wide = brimtick::Utf8ToUtf16(id);
    if (!wide) std::abort();
    const auto spelt = brimtick::CodePageOfReader().Encode(*wide);
    if (!spelt) std::abort();
    return *spelt;
}

}  // namespace

// One code page whatever the locale of the run, so that a finding replays.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    brimtick::UseCodePage(1252);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\xFF');
    if (split == std::string::npos) return 0;
    const std::string id = input.substr(0, split);
    const std::string old = input.substr(split + 1);
    const std::string value = "DA07060002000F000C001E000000F40117";
    const std::vector<brimtick::ProfileEdit> edits = {{id, "creation", value}};
    std::string updated, refused;
    try {
        updated = brimtick::SetProfileValues(old, edits);
    } catch (const brimtick::Error& e) {
        refused = e.what();
    }
    // Made as it is written, in pieces as small as the input's size picks,
    // from edits held or made as an import makes them, the same bytes come
    // out, or the same refusal.
    {
        const std::size_t was = brimtick::PieceBytes();
        brimtick::PieceBytes() = 4 + size % 61;
        std::string streamed, streamed_refused, made, made_refused;
        try {
            brimtick::MemorySource source(old);
            streamed = brimtick::StreamProfileValues(source, edits).Join(old);
        } catch (const brimtick::Error& e) {
            streamed_refused = e.what();
        }
        try {
            brimtick::MemorySource source(old);
            brimtick::MadeEdits made_edits{
                edits.size(), [&edits](std::size_t i, brimtick::ProfileEdit& e) { e = edits[i]; },
                [&edits](std::size_t i) { return std::string_view(edits[i].section); }};
            made = brimtick::StreamProfileValues(source, std::move(made_edits)).Join(old);
        } catch (const brimtick::Error& e) {
            made_refused = e.what();
        }
        brimtick::PieceBytes() = was;
        if (streamed != updated || streamed_refused != refused) std::abort();
        if (made != updated || made_refused != refused) std::abort();
    }
    if (!refused.empty()) return 0;
    // The name trimmed to nothing cannot be told from keys before the first section.
    if (!SameView(brimtick::ReadProfile(updated),
                  Expected(brimtick::ReadProfile(old), AsTheFileSpellsIt(id, old), value)))
        std::abort();
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < updated.size() && old[prefix] == updated[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < updated.size() - prefix &&
           old[old.size() - 1 - suffix] == updated[updated.size() - 1 - suffix])
        ++suffix;
    // Only part of one value may be gone; everything else stays. In UTF-16
    // text a line break is a whole unit, not the byte 0x0D of U+280D.
    const bool utf16 = old.starts_with("\xFF\xFE");
    for (std::size_t at = utf16 ? prefix - prefix % 2 : prefix; at < old.size() - suffix;
         at += utf16 ? 2 : 1) {
        const bool line_break = old[at] == '\r' || old[at] == '\n';
        if (line_break && (!utf16 || (at + 1 < old.size() && old[at + 1] == '\0'))) std::abort();
    }
    return 0;
}
