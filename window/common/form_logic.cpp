#include "form_logic.h"

#include <vector>

#include "virtual_store.h"

namespace brimtick {

void RunSet(const DateTimeFields& fields, const std::string& note_id, const NotePaths& paths,
            const LockWait& wait, const std::function<void(const std::string&)>& notice) {
    const CreationRecord record = BuildCreationRecord(fields);
    const std::string key = BuildCreationKey(fields);
    RefuseVirtualStoreCopy(ChooseTarget(paths, key, note_id).file);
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
    WriterWait(const WriterWait&) = delete;
    WriterWait& operator=(const WriterWait&) = delete;

    LockWait Options() {
        LockWait wait;
        wait.limit = window_.LockWaitLimit();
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
    const auto question = UnknownNoteQuestion(paths, note_id, wait.Options());
    // The input back before the question, which needs it.
    wait.End();
    if (question && !window.Ask(*question)) return SetOutcome::kDeclined;
    // A failure throws past the rest: the ID stays for a retry.
    std::vector<std::string> notices;
    RunSet(fields, note_id, paths, wait.Options(),
           [&notices](const std::string& text) { notices.push_back(text); });
    wait.End();
    window.EmptyNoteId();
    window.DisableSet();
    for (const auto& text : notices) window.Tell(text);
    return SetOutcome::kWritten;
}

std::optional<std::string> UnknownNoteQuestion(const NotePaths& paths, const std::string& note_id,
                                               const LockWait& wait) {
    if (note_id.empty()) return std::nullopt;
    // Before any question: neither answer could make the note manager see the date.
    RefuseVirtualStoreCopy(paths.NotesFilePath);
    const std::optional<FileBytes> file = ReadFile(paths.NotesFilePath, wait);
    // An ID the file cannot hold is the Set's own failure to report.
    if (file && NoteIdProblem(*file, note_id)) return std::nullopt;
    const auto absence = AbsenceOf(file, note_id);
    if (!absence) return std::nullopt;
    switch (*absence) {
        case NoteAbsence::kNoNotesFile:
            return std::string("There is no ") + kNotesFileName + " in " +
                   FolderShown(paths.NotesFilePath) + ". Create it?";
        case NoteAbsence::kNoSuchNote:
            break;
    }
    return "There is no note " + QuotedId(note_id) + " in " + paths.NotesFilePath +
           ". Add it anyway?";
}

std::string FailureText(const std::exception& failure) {
    std::string message = failure.what();
    if (message.empty() || message.back() != '.') message += '.';
    return message + "\n\n" + kFailureWarning;
}

std::string FailureTitle(const std::string& executable_path) {
    std::string name = executable_path.substr(DirectoryPart(executable_path).size());
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace brimtick
