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
#include "profile_pieces.h"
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

// Every ID's problem at once, before the pass that would stop at the
// first. Only the file's first bytes, which tell its encoding, matter.
// `notes` are NoteCreation or NoteCreationRef.
template <class Notes>
void CheckNoteIds(ByteSource& old, const Notes& notes) {
    const std::string head = FileHead(old);
    std::vector<std::optional<std::string>> problems;  // made once one is found
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto problem = NoteIdProblem(head, std::string(notes[i].note_id));
        if (!problem) continue;
        if (problems.empty()) problems.resize(notes.size());
        problems[i] = std::move(problem);
    }
    if (!problems.empty()) throw NoteIdError(std::move(problems));
}

// The edits that set each note's creation in the bytes `old`.
std::vector<ProfileEdit> CreationEdits(ByteSource& old, const std::vector<NoteCreation>& notes) {
    CheckNoteIds(old, notes);
    std::vector<ProfileEdit> edits;
    edits.reserve(notes.size());
    for (const auto& note : notes)
        edits.push_back(
            {note.note_id, kCreationKeyInNote, FormatStructValue(ToBytes(note.record))});
    return edits;
}

// The new content for `notes` in the bytes `old`, refused as a write refuses.
NewContent SpliceNoteCreations(
    ByteSource& old, const std::vector<NoteCreation>& notes,
    const std::function<void(const std::vector<std::optional<StoredCreation>>&)>& check) {
    FoundHook found;
    if (check)
        found = [check](const std::vector<ProfileLookup>& now) { check(DecodeLookups(now)); };
    return StreamProfileValues(old, CreationEdits(old, notes), std::move(found));
}

// What `content` would refuse, with nothing written.
void Refusals(ByteSource& old, const NewContent& content) {
    struct Nowhere : ContentSink {
        void Old(std::uint64_t, std::uint64_t) override {}
        void New(std::string_view) override {}
    } nowhere;
    content.WriteTo(old, nowhere);
}

}  // namespace

void WriteNoteCreations(
    const std::string& notes_path, const std::vector<NoteCreation>& notes,
    const std::function<void(const std::vector<std::optional<StoredCreation>>&)>& check,
    const EditOptions& options) {
    EditProfileFile(
        notes_path, [&](ByteSource& old) { return SpliceNoteCreations(old, notes, check); },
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
    MemorySource source(notes_file);
    Refusals(source,
             SpliceNoteCreations(
                 source, notes,
                 [&found](const std::vector<std::optional<StoredCreation>>& now) { found = now; }));
    return found;
}

namespace {

// What the import of `notes` into the bytes `old` writes, refused as
// WriteNoteCreations refuses. Each note's edit is made when the write needs
// it, from the 16 bytes of its record: held, thousands of them would take
// many times the room of the notes.
NewContent SpliceImport(ByteSource& old, std::span<const NoteCreationRef> notes,
                        const std::function<void(const std::vector<bool>&)>& check) {
    CheckNoteIds(old, notes);
    MadeEdits edits{notes.size(),
                    [notes](std::size_t i, ProfileEdit& edit) {
                        edit.section = notes[i].note_id;
                        edit.key = kCreationKeyInNote;
                        FormatStructValue(ToBytes(notes[i].record), edit.value);
                    },
                    [notes](std::size_t i) { return notes[i].note_id; }};
    return StreamProfileValues(old, std::move(edits), check);
}

}  // namespace

void ImportNoteCreations(const std::string& notes_path, std::span<const NoteCreationRef> notes,
                         const std::function<void(const std::vector<bool>& found)>& check,
                         const EditOptions& options) {
    EditProfileFile(
        notes_path, [&](ByteSource& old) { return SpliceImport(old, notes, check); }, options);
}

std::vector<bool> TryImportNoteCreations(ByteSource& notes_file,
                                         std::span<const NoteCreationRef> notes) {
    std::vector<bool> found;
    Refusals(notes_file, SpliceImport(notes_file, notes,
                                      [&found](const std::vector<bool>& now) { found = now; }));
    return found;
}

std::vector<bool> TryImportNoteCreations(std::string_view notes_file,
                                         std::span<const NoteCreationRef> notes) {
    MemorySource source(notes_file);
    return TryImportNoteCreations(source, notes);
}

}  // namespace brimtick
