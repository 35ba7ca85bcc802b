#include "profile_locate.h"

#include <optional>
#include <utility>

namespace brimtick {

namespace {

// The sections sought, by name: every header of the file is looked up here,
// so a slot is the section's index, found from the high bits of the hash
// (no division), and a name is compared only when its whole hash matches.
template <class C>
class SoughtNames {
  public:
    SoughtNames(const std::vector<SectionEdit<C>>& sections, Reader reader)
        : sections_(sections), reader_(reader) {
        while ((std::size_t{1} << bits_) < 2 * sections.size()) ++bits_;
        slots_.assign(std::size_t{1} << bits_, {0, kEmpty});
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const std::uint64_t hash = FoldedHash64<C>(View<C>(sections[i].name), reader);
            std::size_t at = Slot(hash);
            while (slots_[at].second != kEmpty) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = {hash, i};
        }
    }

    // The index of the section of this name; nullopt when none is sought.
    std::optional<std::size_t> Find(View<C> name) const {
        const std::uint64_t hash = FoldedHash64<C>(name, reader_);
        for (std::size_t at = Slot(hash); slots_[at].second != kEmpty;
             at = (at + 1) & (slots_.size() - 1)) {
            const auto& [h, i] = slots_[at];
            if (h == hash && EqualFolded<C>(View<C>(sections_[i].name), name, reader_)) return i;
        }
        return std::nullopt;
    }

  private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    std::size_t Slot(std::uint64_t hash) const {
        return static_cast<std::size_t>(hash >> (64 - bits_)) & (slots_.size() - 1);
    }

    const std::vector<SectionEdit<C>>& sections_;
    Reader reader_;
    int bits_ = 1;
    std::vector<std::pair<std::uint64_t, std::size_t>> slots_;
};

}  // namespace

template <class C>
void Locate(View<C> text, std::size_t start, std::vector<SectionEdit<C>>& sections, Reader reader,
            bool* odd_header) {
    const SoughtNames<C> by_name(sections, reader);

    SectionEdit<C>* current = nullptr;
    const auto visit = [&](std::size_t begin, std::size_t end) {
        const Line<C> line = Classify<C>(text, begin, end, reader);
        if (line.kind == LineKind::kSection) {
            if (odd_header != nullptr && (line.second_bracket || line.unclosed)) *odd_header = true;
            current = nullptr;
            const auto sought = by_name.Find(line.name);
            // Only the first section of a name is ever read.
            if (sought && !sections[*sought].found) {
                current = &sections[*sought];
                current->found = true;
                current->header_at = begin;
                current->found_name = line.name;
                current->insert_at = line.content_end;
            }
        } else if (line.kind == LineKind::kKey && current != nullptr) {
            current->insert_at = line.content_end;
            for (auto& edit : current->keys) {
                if (edit.found || !EqualFolded<C>(line.name, edit.key, reader)) continue;
                edit.found = true;
                edit.line_at = begin;
                edit.has_equals = line.has_equals;
                edit.value_begin = line.value_begin;
                edit.value_end = line.value_end;
            }
        }
    };
    std::size_t pos = start;
    while (pos < text.size()) {
        // Outside the sections sought only headers matter: jump from one '['
        // that starts a line to the next, which keeps a large file cheap.
        if (current == nullptr) {
            pos = NextHeaderLine<C>(text, start, pos, reader);
            if (pos == View<C>::npos) break;
        }
        pos = NextLine<C>(text, pos, visit);
    }
}

template void Locate<char>(View<char>, std::size_t, std::vector<SectionEdit<char>>&, Reader, bool*);
template void Locate<char16_t>(View<char16_t>, std::size_t, std::vector<SectionEdit<char16_t>>&,
                               Reader, bool*);

}  // namespace brimtick
