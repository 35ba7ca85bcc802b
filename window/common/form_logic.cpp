#include "form_logic.h"

#include "virtual_store.h"

namespace brimtick {

void RunSet(const DateTimeFields& fields, const std::string& note_id, const NotePaths& paths) {
    const CreationRecord record = BuildCreationRecord(fields);
    const std::string key = BuildCreationKey(fields);
    RefuseVirtualStoreCopy(ChooseTarget(paths, key, note_id).file);
    WriteCreation(paths, record, key, note_id);
}

SetOutcome RunSetSequence(const DateTimeFields& fields, const std::string& note_id,
                          const NotePaths& paths, SetWindow& window) {
    if (const auto question = UnknownNoteQuestion(paths, note_id)) {
        if (!window.Ask(*question)) return SetOutcome::kDeclined;
    }
    RunSet(fields, note_id, paths);
    window.EmptyNoteId();
    window.DisableSet();
    return SetOutcome::kWritten;
}

std::optional<std::string> UnknownNoteQuestion(const NotePaths& paths, const std::string& note_id) {
    if (note_id.empty()) return std::nullopt;
    const std::optional<std::string> file = ReadFile(paths.NotesFilePath);
    if (!file) {
        std::string folder = DirectoryPart(paths.NotesFilePath);
        if (folder.size() > 1) folder.pop_back();
        return std::string("There is no ") + kNotesFileName + " in " +
               (folder.empty() ? "." : folder) + ". Create it?";
    }
    // An ID the file cannot hold is the Set's own failure to report.
    if (NoteIdProblem(*file, note_id)) return std::nullopt;
    if (LookUpNotes(*file, {note_id})[0]) return std::nullopt;
    return "There is no note \"" + Printable(note_id) + "\" in " + paths.NotesFilePath +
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
