#pragma once

// What both windows do alike, whatever draws them: the Set sequence and the
// text of the central failure handler.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "creation_record.h"
#include "creation_writer.h"
#include "front_end.h"

namespace brimtick {

// Set: builds the record and the key from the six field texts, then writes
// the record where the note ID says. Throws Error, having written nothing,
// for a field that does not convert, a date that does not exist, an ID
// that cannot be used or a write that fails; the window then keeps the ID
// and Set for another try. A wait for another writer of the folder goes
// as `wait` says (the window keeps painting meanwhile).
void RunSet(const DateTimeFields& fields, const std::string& note_id, const NotePaths& paths,
            const LockWait& wait = {}, const std::function<void(const std::string&)>& notice = {});

// The window as the Set sequence sees it: what the sequence asks of the
// user and does to the controls, each drawn as the window's toolkit draws.
class SetWindow {
  public:
    virtual ~SetWindow() = default;
    // Yes or No to `question`, No the default and Escape's answer; true for Yes.
    virtual bool Ask(const std::string& question) = 0;
    // Shows `text`, what the user should know of a write that succeeded
    // (where the copy of a file written in place is), with OK only.
    virtual void Inform(const std::string& text) = 0;
    // Empties the ID field, ready for the next note.
    virtual void EmptyNoteId() = 0;
    // Disables Set until a date or time field changes again. A focus on Set
    // goes to the ID field rather than be lost.
    virtual void DisableSet() = 0;
    // While a Set waits for another writer of the folder, the window keeps
    // painting but takes no input: HoldInput as the wait begins, Paint every
    // few tens of milliseconds of it, GiveInputBack (with the focus) once it
    // ends, also when the Set fails.
    virtual void HoldInput() = 0;
    virtual void Paint() = 0;
    virtual void GiveInputBack() = 0;
    // Says what a Set has written and where (WrittenText), for a while and
    // to a screen reader too, leaving the layout as it is.
    virtual void Tell(const std::string& what) = 0;
    // How long a Set waits for another writer before it fails.
    virtual std::chrono::milliseconds LockWaitLimit() const { return LockWait().limit; }
};

enum class SetOutcome { kWritten, kDeclined };

// The Set button's whole sequence, as both windows run it: asks about an
// unknown note (UnknownNoteQuestion), and stops on No, leaving the ID and
// Set for another try; otherwise writes (RunSet), then empties the ID and
// disables Set, and tells what it wrote. Throws Error as RunSet does, before either of those two
// steps, so that a failure keeps the ID for a retry. Waits for another
// writer of the folder as `window` shows it.
SetOutcome RunSetSequence(const DateTimeFields& fields, const std::string& note_id,
                          const NotePaths& paths, SetWindow& window);

// What a Set wrote and where, as the window tells it: "Set "shopping" to
// 2010-06-15 12:30:00 in /dir/notes.pnid." or, without an ID, "Wrote
// 2010-06-15 12:30:00 as 2010.06.15_12-30-00_creation in /dir/creations.pn."
// Throws Error for fields that do not make a date, as RunSet does.
std::string WrittenText(const DateTimeFields& fields, const std::string& note_id,
                        const NotePaths& paths);

// The folder the window works on, as the ID label's tip shows it.
std::string FolderText(const NotePaths& paths);

// Asked before a Set with an ID when nothing real would change: there is no
// notes file beside the program, or no note of that ID in it (matched as the
// reader matches). Such a write would only make a section or a file that no
// note uses, while the user believes a note's date was set. nullopt when
// the note exists, or when there is no ID. Throws Error when the notes file
// cannot be read, and when the user's VirtualStore holds a copy of it
// (RefuseVirtualStoreCopy), which no answer would mend.
std::optional<std::string> UnknownNoteQuestion(const NotePaths& paths, const std::string& note_id,
                                               const LockWait& wait = {});

// The keys that move a spinner, in both windows: one step, a page, a bound.
enum class SpinKey { kUp, kDown, kPageUp, kPageDown, kHome, kEnd };

// Where a spinner at `position` between `min` and `max` goes for `key`. A
// page is a quarter of the range, rounded up (a quarter of an hour, of a
// day, of a year), so that any value is a few presses away. Stops at the
// bounds, as a single step does: nothing wraps.
int SpinTarget(int position, int min, int max, SpinKey key);

// The central failure handler's warning, after the failure's message.
inline constexpr const char* kFailureWarning =
    "Press OK to ignore the error and carry on; the program stays as it was.\n"
    "Press Cancel to end the program now.";

// The dialog's text: the message ended with a full stop, a blank line, the warning.
std::string FailureText(const std::exception& failure);

// The dialog's title: the program's file name without its extension.
std::string FailureTitle(const std::string& executable_path);

// The note ID of a note's file dropped on the window: its name without the
// extension, as the ID label describes an ID ("/notes/shopping.pnote":
// "shopping").
std::string NoteIdOfFile(const std::string& path);

// The IDs the ID field offers to complete: the notes of the notes file
// beside the window, none when there is none or it cannot be read.
std::vector<std::string> CompletionIds(const NotePaths& paths);

}  // namespace brimtick
