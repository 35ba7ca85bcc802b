#include "creation_import.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "code_page.h"
#include "error.h"
#include "profile_codec.h"
#include "profile_file.h"
#include "profile_lines.h"
#include "profile_locate.h"
#include "profile_names.h"
#include "profile_read.h"
#include "profile_splice.h"
#include "virtual_store.h"

namespace brimtick {

NoteIdError::NoteIdError(std::vector<std::optional<std::string>> each)
    : Error([&each] {
          for (const auto& problem : each) {
              if (problem) return *problem;
          }
          return std::string();
      }()),
      problems(std::move(each)) {}

namespace {

// The new content for `notes` in the bytes `old`, refused as a write refuses.
NewContent SpliceNoteCreations(
    std::string_view old, const std::vector<NoteCreation>& notes,
    const std::function<void(const std::vector<std::optional<StoredCreation>>&)>& check) {
    std::vector<ProfileEdit> edits;
    edits.reserve(notes.size());
    for (const auto& note : notes) {
        CheckNoteId(note.note_id);
        const RecordBytes bytes = ToBytes(note.record);
        edits.push_back({note.note_id, kCreationKeyInNote, FormatStructValue(bytes)});
    }
    // Every ID's problem at once, before the pass that would stop at the first.
    bool any = false;
    for (const auto& note : notes) any = any || NoteIdProblem(old, note.note_id);
    if (any) {
        std::vector<std::optional<std::string>> problems;
        for (const auto& note : notes) problems.push_back(NoteIdProblem(old, note.note_id));
        throw NoteIdError(std::move(problems));
    }
    std::vector<ProfileLookup> now;
    NewContent content = SpliceProfileValues(old, edits, check ? &now : nullptr);
    if (check) check(DecodeLookups(now));
    return content;
}

}  // namespace

void WriteNoteCreations(
    const std::string& notes_path, const std::vector<NoteCreation>& notes,
    const std::function<void(const std::vector<std::optional<StoredCreation>>&)>& check,
    const EditOptions& options) {
    EditProfileFile(
        notes_path, [&](std::string_view old) { return SpliceNoteCreations(old, notes, check); },
        options);
}

std::optional<NoteAbsence> SetNoteCreation(const NotePaths& paths, const NoteCreation& note,
                                           bool create, const EditOptions& options) {
    if (!create && !NotesFileExists(paths.NotesFilePath, options.lock_wait))
        return NoteAbsence::kNoNotesFile;
    // Only the edit can stop the write it is part of.
    struct Missing {};
    try {
        WriteNoteCreations(
            paths.NotesFilePath, {note},
            [create](const std::vector<std::optional<StoredCreation>>& now) {
                if (!create && !now[0]) throw Missing();
            },
            options);
    } catch (const Missing&) {
        return NoteAbsence::kNoSuchNote;
    }
    return std::nullopt;
}

std::vector<std::optional<StoredCreation>> TryNoteCreations(
    std::string_view notes_file, const std::vector<NoteCreation>& notes) {
    std::vector<std::optional<StoredCreation>> found;
    SpliceNoteCreations(
        notes_file, notes,
        [&found](const std::vector<std::optional<StoredCreation>>& now) { found = now; });
    return found;
}

namespace {

// Where the write puts a note's value, found in one pass over 8-bit text as
// Locate finds it; kept at the first note of each name. Sixteen bytes: an
// import of more notes, or a value longer than 4 GB, goes the general way.
struct ImportPlace {
    enum Kind : std::uint8_t { kNew, kSection, kKey };
    static constexpr std::size_t kMostNotes = std::size_t{1} << 28;
    std::size_t at = 0;               // the value (kKey), or the end of the section's last key line
    std::uint32_t length = 0;         // the value's (kKey)
    std::uint32_t value_of : 28 = 0;  // the note whose record is written: the last of the name
    std::uint32_t kind : 2 = kNew;
    std::uint32_t has_equals : 1 = 0;
    std::uint32_t first : 1 = 0;  // the place of a name: its first note
};

// The notes by name as the reader matches them, each slot the index of the
// first note of its name: four bytes a slot, the names staying in the notes.
class ImportIndex {
  public:
    explicit ImportIndex(std::span<const NoteCreationRef> notes) : notes_(notes) {
        // At most three quarters full: a slot is the most of what a note costs.
        while ((std::size_t{1} << bits_) * 3 < 4 * notes.size()) ++bits_;
        slots_.assign(std::size_t{1} << bits_, kEmpty);
    }
    static std::string_view Name(std::string_view id) { return Trim(id); }
    // The first note named `name`; with `add`, `add` itself when none is yet.
    std::optional<std::uint32_t> Find(std::string_view name,
                                      std::optional<std::uint32_t> add = std::nullopt) {
        std::size_t at = static_cast<std::size_t>(FoldedHash64<char>(name) >> (64 - bits_));
        for (; slots_[at] != kEmpty; at = (at + 1) & (slots_.size() - 1)) {
            if (EqualFolded<char>(Name(notes_[slots_[at]].note_id), name)) return slots_[at];
        }
        if (!add) return std::nullopt;
        slots_[at] = *add;
        return add;
    }

  private:
    static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
    std::span<const NoteCreationRef> notes_;
    int bits_ = 1;
    std::vector<std::uint32_t> slots_;
};

// The content for an import into 8-bit text, or nullopt where the general
// edit must do it: text either reader may take otherwise, which it checks.
// The IDs are known to be usable in it.
std::optional<NewContent> SpliceImport8(std::string_view text,
                                        std::span<const NoteCreationRef> notes,
                                        std::vector<bool>* found) {
    auto index = std::make_unique<ImportIndex>(notes);
    auto places = std::make_shared<std::vector<ImportPlace>>(notes.size());
    for (std::uint32_t i = 0; i < notes.size(); ++i) {
        const std::uint32_t first = *index->Find(ImportIndex::Name(notes[i].note_id), i);
        // Later notes of a name win; fewer than kMostNotes, the mask keeps all.
        (*places)[first].value_of = i & (ImportPlace::kMostNotes - 1);
        (*places)[first].first = 1;
    }
    // Whatever either reader could take otherwise goes the general way, which
    // compares them: it costs what this pass saves, but such files are rare.
    if (MayReadDifferently8(text)) return std::nullopt;
    constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    std::uint32_t current = kNone;  // the note whose section the line is in
    bool odd_header = false, too_long = false;
    const std::string_view key = kCreationKeyInNote;
    const auto visit = [&](std::size_t begin, std::size_t end) {
        const Line<char> line = Classify<char>(text, begin, end);
        if (line.kind == LineKind::kSection) {
            odd_header = odd_header || line.second_bracket || line.unclosed;
            current = kNone;
            const auto sought = index->Find(line.name);
            // Only the first section of a name is ever read.
            if (sought && (*places)[*sought].kind == ImportPlace::kNew) {
                current = *sought;
                (*places)[*sought].kind = ImportPlace::kSection;
                (*places)[*sought].at = line.content_end;
            }
        } else if (line.kind == LineKind::kKey && current != kNone) {
            ImportPlace& place = (*places)[current];
            if (place.kind == ImportPlace::kKey) return;
            if (EqualFolded<char>(line.name, key)) {
                too_long = too_long || line.value_end - line.value_begin > 0xFFFFFFFFu;
                place.at = line.value_begin;
                place.length = static_cast<std::uint32_t>(line.value_end - line.value_begin);
                place.kind = ImportPlace::kKey;
                place.has_equals = line.has_equals;
            } else {
                place.at = line.content_end;
            }
        }
    };
    for (std::size_t pos = 0; pos < text.size();) {
        if (current == kNone) {
            pos = NextHeaderLine<char>(text, 0, pos, Reader::kWindows);
            if (pos == std::string_view::npos) break;
        }
        pos = NextLine<char>(text, pos, visit);
    }
    if (odd_header || too_long) return std::nullopt;
    if (found) {
        found->assign(notes.size(), false);
        for (std::uint32_t i = 0; i < notes.size(); ++i)
            (*found)[i] = (*places)[*index->Find(ImportIndex::Name(notes[i].note_id))].kind !=
                          ImportPlace::kNew;
    }
    // The notes found, in file order; made once the index is gone, so that
    // the two never take room at once.
    index.reset();
    auto order = std::make_shared<std::vector<std::uint32_t>>();
    for (std::uint32_t i = 0; i < notes.size(); ++i) {
        if ((*places)[i].first && (*places)[i].kind != ImportPlace::kNew) order->push_back(i);
    }
    std::sort(order->begin(), order->end(), [&places](std::uint32_t a, std::uint32_t b) {
        return (*places)[a].at < (*places)[b].at;
    });
    NewContent content;
    content.produce = [text, notes, places, order, key](const NewContent::ChunkSink& sink) {
        const std::string eol = FirstLineBreak<char>(text);
        const auto value = [&](const ImportPlace& place) {
            return FormatStructValue(ToBytes(notes[place.value_of].record));
        };
        constexpr std::size_t kBatch = 512;
        std::vector<std::string> pieces;
        std::vector<std::string_view> chunks;
        pieces.reserve(kBatch + 1);
        const auto flush = [&] {
            sink(chunks);
            chunks.clear();
            pieces.clear();
        };
        std::size_t cursor = 0;
        for (const std::uint32_t at : *order) {
            const ImportPlace& place = (*places)[at];
            std::string piece;
            std::size_t from = place.at, to = place.at;
            if (place.kind == ImportPlace::kKey) {
                piece = (place.has_equals ? "" : "=") + value(place);
                to = place.at + place.length;
            } else {
                piece = eol + std::string(key) + '=' + value(place);
            }
            if (from > cursor) chunks.push_back(text.substr(cursor, from - cursor));
            chunks.push_back(pieces.emplace_back(std::move(piece)));
            cursor = to;
            if (pieces.size() == kBatch) flush();
        }
        std::string appended;
        for (std::uint32_t i = 0; i < notes.size(); ++i) {
            const ImportPlace& place = (*places)[i];
            if (!place.first || place.kind != ImportPlace::kNew) continue;
            appended += '[';
            appended += ImportIndex::Name(notes[i].note_id);
            appended += ']' + eol + std::string(key) + '=' + value(place) + eol;
        }
        if (!appended.empty() && !text.empty() && !IsBreak(text.back())) appended.insert(0, eol);
        if (cursor < text.size()) chunks.push_back(text.substr(cursor));
        if (!appended.empty()) chunks.push_back(pieces.emplace_back(std::move(appended)));
        flush();
    };
    return content;
}

// What the import of `notes` into the bytes `old` writes, refused as
// WriteNoteCreations refuses.
NewContent SpliceImport(std::string_view old, std::span<const NoteCreationRef> notes,
                        const std::function<void(const std::vector<bool>&)>& check) {
    bool plain = !StartsWithUtf16Mark(old) && !old.starts_with("\xFE\xFF") &&
                 !old.starts_with("\xEF\xBB\xBF") && notes.size() < ImportPlace::kMostNotes;
    for (const auto& note : notes) {
        // Names outside ASCII are found in the text the code page makes.
        plain = plain && !note.note_id.empty() && IsAscii(note.note_id);
        CheckNoteId(std::string(note.note_id));
    }
    plain = plain && !HasCharsFoldingToAscii(old);
    if (plain) {
        bool any = false;
        for (const auto& note : notes) any = any || NoteIdProblem(old, std::string(note.note_id));
        if (!any) {
            std::vector<bool> found;
            if (auto content = SpliceImport8(old, notes, check ? &found : nullptr)) {
                if (check) check(found);
                return std::move(*content);
            }
        }
    }
    // UTF-16 text, and text the readers may take otherwise: the general
    // edit, which compares them, and names every ID's problem.
    std::vector<NoteCreation> copies;
    copies.reserve(notes.size());
    for (const auto& note : notes) copies.push_back({std::string(note.note_id), note.record});
    return SpliceNoteCreations(old, copies,
                               [&check](const std::vector<std::optional<StoredCreation>>& now) {
                                   if (!check) return;
                                   std::vector<bool> found(now.size());
                                   for (std::size_t i = 0; i < now.size(); ++i)
                                       found[i] = now[i].has_value();
                                   check(found);
                               });
}

}  // namespace

void ImportNoteCreations(const std::string& notes_path, std::span<const NoteCreationRef> notes,
                         const std::function<void(const std::vector<bool>& found)>& check,
                         const EditOptions& options) {
    EditProfileFile(
        notes_path, [&](std::string_view old) { return SpliceImport(old, notes, check); }, options);
}

std::vector<bool> TryImportNoteCreations(std::string_view notes_file,
                                         std::span<const NoteCreationRef> notes) {
    std::vector<bool> found;
    SpliceImport(notes_file, notes, [&found](const std::vector<bool>& now) { found = now; });
    return found;
}

}  // namespace brimtick
