#pragma once

// Many notes set in one write: an import and its dry run. Apart from
// creation_writer, so that the windows, which set one note, carry none of it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "creation_writer.h"

namespace brimtick {

struct NoteCreation {
    std::string note_id;
    CreationRecord record;
};

// What WriteNoteCreations throws, writing nothing, when the notes file it
// found under the lock cannot hold some of the IDs: NoteIdProblems for each
// note, in order. what() is the first problem.
class NoteIdError : public Error {
  public:
    explicit NoteIdError(std::vector<std::optional<std::string>> each);
    std::vector<std::optional<std::string>> problems;
};

// Sets the "creation" value of each note in the notes file at `notes_path`,
// all in one pass and one replace. `check`, if given, sees what the file
// holds now for each note (in the same order), under the writers' lock, and
// may throw to write nothing. Throws NoteIdError, and Error as WriteCreation
// does.
void WriteNoteCreations(
    const std::string& notes_path, const std::vector<NoteCreation>& notes,
    const std::function<void(const std::vector<std::optional<StoredCreation>>&)>& check = {},
    const EditOptions& options = {});

// What WriteNoteCreations would find for each note in a notes file of these
// bytes, refusing all it would refuse for them (NoteIdError, Error), and
// writing nothing: so that a dry run answers as the real run would.
std::vector<std::optional<StoredCreation>> TryNoteCreations(std::string_view notes_file,
                                                            const std::vector<NoteCreation>& notes);

// A note to import: the ID is a view into text the caller keeps until the
// write is done, so that thousands of them cost no copies.
struct NoteCreationRef {
    std::string_view note_id;
    CreationRecord record;
};

// WriteNoteCreations for an import of many notes, refusing exactly what it
// refuses; `check` sees whether the notes file has each note. The file is
// read a piece at a time, as a set reads it: what is held is the notes,
// some hundreds of bytes each, and one buffer.
void ImportNoteCreations(const std::string& notes_path, std::span<const NoteCreationRef> notes,
                         const std::function<void(const std::vector<bool>& found)>& check = {},
                         const EditOptions& options = {});

// Whether a notes file of these bytes has each note, refusing all that
// ImportNoteCreations would refuse for them, and writing nothing.
std::vector<bool> TryImportNoteCreations(std::string_view notes_file,
                                         std::span<const NoteCreationRef> notes);
std::vector<bool> TryImportNoteCreations(ByteSource& notes_file,
                                         std::span<const NoteCreationRef> notes);

// One note's creation, as `set` writes it: nullopt once written; without
// `create`, what the notes file lacks for it instead (looked at before the
// write, and again under the lock), nothing written. Throws Error as
// WriteNoteCreations does.
std::optional<NoteAbsence> SetNoteCreation(const NotePaths& paths, const NoteCreation& note,
                                           bool create, const EditOptions& options = {});

}  // namespace brimtick
