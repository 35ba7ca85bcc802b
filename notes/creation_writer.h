#pragma once

// Where a creation time goes: the two files beside the executable, the
// target chosen from the note ID, and the write itself.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "creation_record.h"
#include "error.h"
#include "new_content.h"
#include "path_text.h"
#include "write_options.h"

namespace brimtick {

struct ProfileLookup;

inline constexpr const char* kNotesFileName = "notes.pnid";
inline constexpr const char* kCreationsFileName = "creations.pn";
inline constexpr const char* kCreationsSection = "Creations";
inline constexpr const char* kCreationKeyInNote = "creation";

// What WritePrivateProfileStructW stores: `bytes` as a struct value of `key`
// in `section` of the file at `path`, every other byte of the file kept.
void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options = {});

// Every write of this library: EditFile, refused first beside a VirtualStore
// copy of the file that the reader would take instead.
void EditProfileFile(const std::string& path, const std::function<NewContent(ByteSource&)>& edit,
                     const EditOptions& options = {});

// The full path of the running executable, UTF-8, of any length; asked of
// the system, not taken from the command line. Throws Error.
std::string ExecutablePath();

struct NotePaths {
    std::string CreationsFilePath;
    std::string NotesFilePath;
};

// Both files in the directory of `executable_path`.
NotePaths SetupPaths(std::string_view executable_path,
                     std::string_view separators = kPathSeparators);

// Both files in `folder` (UTF-8), for callers that name the folder itself.
NotePaths PathsInFolder(const std::string& folder);

struct WriteTarget {
    std::string file;
    std::string section;
    std::string key;
    bool operator==(const WriteTarget&) const = default;
};

// No ID: the side file under the creation key; an ID: its section of the
// notes file, key "creation". The ID is used as typed.
WriteTarget ChooseTarget(const NotePaths& paths, const std::string& creation_key,
                         const std::string& note_id);

// Throws Error when the ID would break the notes file or could never be
// found again in it by Windows' or Wine's reader (a line break, a NUL, "]",
// only blanks, a tab or control character at either end). The empty ID is
// no ID: the side file.
void CheckNoteId(const std::string& note_id);

// Stores the record at the chosen target; throws Error, writing nothing, for
// an ID that cannot be stored or a write that fails.
void WriteCreation(const NotePaths& paths, const CreationRecord& record,
                   const std::string& creation_key, const std::string& note_id,
                   const EditOptions& options = {});

// A "creation" value as the note manager reads it back.
struct StoredCreation {
    enum class State { kMissing, kDamaged, kValid };
    State state = State::kMissing;
    CreationRecord record;  // when valid
    std::string text;       // when damaged: the value as the file holds it, trimmed
};
StoredCreation DecodeCreation(std::optional<std::string_view> value);

// A note as the reader finds it in a notes file: the first section of its
// name, and its "creation" value.
struct NoteState {
    std::string note_id;  // the section's name as the file spells it, UTF-8
    StoredCreation creation;
};

// Every note of a notes file's bytes, in file order, each name once. One pass.
std::vector<NoteState> ListNotes(std::string_view notes_file);
// The same, one note at a time and nothing kept: for listing large files.
// The ID is UTF-8 and lives only during the call.
void VisitNotes(std::string_view notes_file,
                const std::function<void(std::string_view note_id, const StoredCreation&)>& visit);
// The same, the file read a piece at a time: the names seen take 8 bytes each.
void VisitNotes(ByteSource& notes_file,
                const std::function<void(std::string_view note_id, const StoredCreation&)>& visit);

// What the notes file's bytes hold for each of `note_ids`, in order, matched
// as the reader matches: nullopt where there is no such note. Throws Error
// for an ID the file cannot hold (see NoteIdProblem).
std::vector<std::optional<StoredCreation>> LookUpNotes(std::string_view notes_file,
                                                       const std::vector<std::string>& note_ids);
// The same, the file read a piece at a time.
std::vector<std::optional<StoredCreation>> LookUpNotes(ByteSource& notes_file,
                                                       const std::vector<std::string>& note_ids);

// Why `note_id` cannot be stored in this notes file (CheckNoteId's reasons,
// or characters outside ASCII for an 8-bit file), or nullopt when it can.
// Only the file's encoding matters: nothing else of it is read.
// Each lookup's "creation" value, decoded; nullopt where the note's section
// was not found.
std::vector<std::optional<StoredCreation>> DecodeLookups(const std::vector<ProfileLookup>& found);

std::optional<std::string> NoteIdProblem(std::string_view notes_file, const std::string& note_id);
std::optional<std::string> NoteIdProblem(ByteSource& notes_file, const std::string& note_id);
std::vector<std::optional<std::string>> NoteIdProblems(std::string_view notes_file,
                                                       const std::vector<std::string>& note_ids);
std::vector<std::optional<std::string>> NoteIdProblems(ByteSource& notes_file,
                                                       const std::vector<std::string>& note_ids);

// Whether there is a notes file at `notes_path`, without reading it. Throws
// Error as ReadFile does, and beside a VirtualStore copy that the reader
// would take instead: asked before a write.
bool NotesFileExists(const std::string& notes_path, const LockWait& wait = {});

// Why a note ID finds no note. A value, not a message: each front end words
// it once, in its own voice (a hint to --create, a question to the user).
enum class NoteAbsence { kNoNotesFile, kNoSuchNote };

// What the notes file's bytes (nullopt for no notes file) lack for
// `note_id`, matched as the reader matches; nullopt when the note is there.
// Throws Error for an ID the file cannot hold, as LookUpNotes does.
std::optional<NoteAbsence> AbsenceOf(std::optional<std::string_view> notes_file,
                                     const std::string& note_id);
// The same, the file (nullptr for none) read a piece at a time.
std::optional<NoteAbsence> AbsenceOf(ByteSource* notes_file, const std::string& note_id);

// The folder of a file for messages: its path without the last separator,
// "." when it names none.
std::string FolderShown(std::string_view file_path);

// Two IDs name the same note when their keys are equal (as the reader matches).
std::string NoteIdKey(std::string_view note_id);

// Two records of the same date and time, to the second.
bool SameDateTime(const CreationRecord& a, const CreationRecord& b);

}  // namespace brimtick
