#pragma once

// What both windows do alike, whatever draws them: the Set sequence and the
// text of the central failure handler.

#include <exception>
#include <optional>
#include <string>

#include "creation_record.h"
#include "creation_writer.h"

namespace brimtick {

// Set: builds the record and the key from the six field texts, then writes
// the record where the note ID says. Throws Error, having written nothing,
// for a field that does not convert, a date that does not exist, an ID
// that cannot be used or a write that fails; the window then keeps the ID
// and Set for another try. A wait for another writer of the folder goes
// as `wait` says (the window keeps painting meanwhile).
void RunSet(const DateTimeFields& fields, const std::string& note_id, const NotePaths& paths,
            const LockWait& wait = {});

// Asked before a Set with an ID when nothing real would change: there is no
// notes file beside the program, or no note of that ID in it (matched as the
// reader matches). Such a write would only make a section or a file that no
// note uses, while the user believes a note's date was set. nullopt when
// the note exists, or when there is no ID. Throws Error when the notes file
// cannot be read.
std::optional<std::string> UnknownNoteQuestion(const NotePaths& paths, const std::string& note_id,
                                               const LockWait& wait = {});

// The central failure handler's warning, after the failure's message.
inline constexpr const char* kFailureWarning =
    "Press OK to ignore the error and carry on; the program stays as it was.\n"
    "Press Cancel to end the program now.";

// The dialog's text: the message ended with a full stop, a blank line, the warning.
std::string FailureText(const std::exception& failure);

// The dialog's title: the program's file name without its extension.
std::string FailureTitle(const std::string& executable_path);

}  // namespace brimtick
