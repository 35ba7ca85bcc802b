#pragma once

// What the windows and the command line need of the layers behind this
// door, without their headers: the platform's form of a path, the process's
// set-up, and the notes file read a piece at a time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "creation_writer.h"
#include "new_content.h"
#include "virtual_store.h"
#include "write_options.h"

namespace brimtick {

#ifdef _WIN32
// The path as Windows' wide calls take it, of any length and with any name.
std::wstring NativePath(const std::string& utf8);
// Only the system folder's libraries, whatever else is in the program's folder.
void LoadSystemLibrariesOnly();
#else
std::string NativePath(const std::string& utf8);
#endif

// Declared here as well as behind the door, where they are defined.

// Removes a write's temporary file on the signals that end the program.
void RemoveTemporaryFilesOnSignals();

// The ANSI code page 8-bit notes files are read and written in, in place of
// the system's.
void UseCodePage(unsigned code_page);

// Calls use(the notes file, or nullptr when there is none), read a piece at
// a time between two writes as every reader reads it; refused beside a
// VirtualStore copy that the reader would take instead (`store_use`).
void ReadNotesFileWith(const NotePaths& paths, const std::function<void(ByteSource* file)>& use,
                       const LockWait& wait = {}, StoreUse store_use = StoreUse::kRead);

// " (did you mean "shopping"?)": the notes of the notes file nearest
// `typed`, read a piece at a time as ReadNotesFileWith reads; empty when
// none is near, or there is no notes file.
std::string NearestNotes(const NotePaths& paths, std::string_view typed, const LockWait& wait = {},
                         StoreUse store_use = StoreUse::kRead);

// What a Set of `note_id` would find, asked before it, so that the user can
// be asked or told: nothing when the note is there, when there is no ID and
// when the ID cannot be used (the Set refuses that itself); else why not, and
// the IDs the user most likely meant (" (did you mean ...?)", or empty).
// Throws Error when the notes file cannot be read, and beside a VirtualStore
// copy of it, which no answer would mend.
struct NoteCheck {
    std::optional<NoteAbsence> absence;
    std::string nearest;
};
NoteCheck CheckNote(const NotePaths& paths, const std::string& note_id, const LockWait& wait = {});

}  // namespace brimtick
