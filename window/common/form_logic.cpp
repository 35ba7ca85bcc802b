/*
 * Holds the window's behaviour apart from its toolkit: the Set sequence, the texts shown to the
 * user, the spinner steps and the note IDs offered for completion. RunSetSequence asks about an
 * unknown note, writes through RunSet and only then changes the controls, reaching the window
 * through SetWindow. The check and the write share one WriterWait, which holds the input when a
 * wait is first reported and gives it back when the step is over. Errors go on to the caller, but
 * CompletionIds answers them with an empty list.
 */
#include "form_logic.h"

#include <algorithm>
#include <vector>

#include "error.h"
#include "note_ids.h"
#include "printable.h"

namespace brimtick {

void RunSet(const DateTimeFields& fields, const std::string& note_id, const NotePaths& paths,
            const LockWait& wait, const std::function<void(const std::string&)>& notice) {
    const CreationRecord record = BuildCreationRecord(fields);
    const std::string key = BuildCreationKey(fields);
    EditOptions options;
    options.lock_wait = wait;
    options.notice = notice;
    WriteCreation(paths, record, key, note_id, options);
}

namespace {

// The wait for another writer of the folder, as `window` shows it.
class WriterWait {
  public:
    explicit WriterWait(SetWindow& window) : window_(window) {}
    // Also when the Set fails: the failure's box needs the window usable.
    ~WriterWait() { End(); }
    // A copy would carry holding_ along and give the input back a second time.
    WriterWait(const WriterWait&) = delete;
    WriterWait& operator=(const WriterWait&) = delete;

    LockWait Options() {
        LockWait wait;
        wait.limit = window_.LockWaitLimit();
        // The callback keeps this, so the WriterWait must live as long as the options are in use.
        // The first call of a wait holds the input; later ones only repaint.
        wait.waiting = [this](const std::string&, std::chrono::milliseconds) {
            if (!holding_) {
                holding_ = true;
                window_.HoldInput();
            }
            window_.Paint();
        };
        return wait;
    }

    void End() {
        if (!holding_) return;
        // Cleared before the call, so that the destructor's End after an explicit one does
        // nothing; a later wait can hold the input again.
        holding_ = false;
        window_.GiveInputBack();
    }

  private:
    SetWindow& window_;
    bool holding_ = false;
};

}  // namespace

SetOutcome RunSetSequence(const DateTimeFields& fields, const std::string& note_id,
                          const NotePaths& paths, SetWindow& window) {
    WriterWait wait(window);
    // A failure throws past the rest: the ID stays for a retry. What the
    // write itself says stays; what refused it before says so too.
    std::vector<std::string> notices;
    try {
        const auto question = UnknownNoteQuestion(paths, note_id, wait.Options());
        // The input back before the question, which needs it.
        wait.End();
        if (question && !window.Ask(*question)) return SetOutcome::kDeclined;
        // Notices are gathered here, not shown from inside the write, and appear after Tell, once
        // the input is back.
        RunSet(fields, note_id, paths, wait.Options(),
               [&notices](const std::string& text) { notices.push_back(text); });
    } catch (const WriteError&) {
        throw;
    } catch (const Error& e) {
        throw Error(NothingWritten(e.what()));
    }
    wait.End();
    window.EmptyNoteId();
    window.DisableSet();
    window.Tell(WrittenText(fields, note_id, paths));
    for (const auto& text : notices) window.Inform(text);
    return SetOutcome::kWritten;
}

std::string WrittenText(const DateTimeFields& fields, const std::string& note_id,
                        const NotePaths& paths) {
    // To the second: the milliseconds are the clock's, not the user's.
    const std::string when = FormatDateTime(BuildCreationRecord(fields)).substr(0, 19);
    if (!note_id.empty())
        return "Set " + QuotedId(note_id) + " to " + when + " in " + paths.NotesFilePath + ".";
    return "Wrote " + when + " as " + BuildCreationKey(fields) + " in " + paths.CreationsFilePath +
           ".";
}

std::string FolderText(const NotePaths& paths) {
    return "Notes folder: " + FolderShown(paths.NotesFilePath);
}

std::optional<std::string> UnknownNoteQuestion(const NotePaths& paths, const std::string& note_id,
                                               const LockWait& wait) {
    if (note_id.empty()) return std::nullopt;
    const NoteCheck check = CheckNote(paths, note_id, wait);
    if (!check.absence) return std::nullopt;
    switch (*check.absence) {
        case NoteAbsence::kNoNotesFile:
            return std::string("There is no ") + kNotesFileName + " in " +
                   FolderShown(paths.NotesFilePath) + ". Create it?";
        case NoteAbsence::kNoSuchNote:
            break;
    }
    return "There is no note " + QuotedId(note_id) + " in " + paths.NotesFilePath + check.nearest +
           ". Add it anyway?";
}

int SpinTarget(int position, int min, int max, SpinKey key) {
    // A quarter of the count of values, rounded up: 0 to 59 gives 63 / 4 = 15, 0 to 23 gives 27 /
    // 4 = 6, 1 to 12 gives 15 / 4 = 3. A range of one value still gives 1.
    const int page = (max - min + 4) / 4;
    int target = position;
    switch (key) {
        case SpinKey::kUp:
            target = position + 1;
            break;
        case SpinKey::kDown:
            target = position - 1;
            break;
        case SpinKey::kPageUp:
            target = position + page;
            break;
        case SpinKey::kPageDown:
            target = position - page;
            break;
        case SpinKey::kHome:
            target = min;
            break;
        case SpinKey::kEnd:
            target = max;
            break;
    }
    // A page up from 50 in 0 to 59 aims at 65 and lands on 59. clamp needs min not to be above
    // max.
    return std::clamp(target, min, max);
}

std::string FailureText(const std::exception& failure) {
    std::string message = failure.what();
    if (message.empty() || message.back() != '.') message += '.';
    return message + "\n\n" + kFailureWarning;
}

std::string NoteIdOfFile(const std::string& path) {
    std::string name = path.substr(DirectoryPart(path).size());
    const auto dot = name.rfind('.');
    // Only the last extension goes: "a.b.pnote" gives "a.b". A dot in first place is kept, so
    // ".pnote" does not become an empty ID.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string FailureTitle(const std::string& executable_path) {
    return NoteIdOfFile(executable_path);
}

std::vector<std::string> CompletionIds(const NotePaths& paths) {
    try {
        // Without waiting for another writer: completion is only an offer.
        LockWait no_wait;
        no_wait.limit = std::chrono::milliseconds(0);
        std::vector<std::string> ids;
        // A null source leaves the list empty.
        ReadNotesFileWith(
            paths, [&ids](ByteSource* file) { ids = file ? NoteIds(*file) : ids; }, no_wait);
        return ids;
    } catch (const Error&) {
        return {};
    }
}

}  // namespace brimtick
