#include "front_end.h"

#include "code_page.h"
#include "file_system.h"
#include "note_ids.h"
#include "profile_file.h"

namespace brimtick {

#ifdef _WIN32
std::wstring NativePath(const std::string& utf8) { return fsys::LongPath(fsys::PathOf(utf8)); }
void LoadSystemLibrariesOnly() { fsys::LoadLibrariesFromSystemFolderOnly(); }
#else
std::string NativePath(const std::string& utf8) { return fsys::PathOf(utf8); }
#endif

std::optional<FileBytes> ReadNotesFile(const NotePaths& paths, const LockWait& wait, StoreUse use) {
    RefuseVirtualStoreCopy(paths.NotesFilePath, use);
    return ReadFile(paths.NotesFilePath, wait);
}

NoteCheck CheckNote(const NotePaths& paths, const std::string& note_id, const LockWait& wait) {
    if (note_id.empty()) return {};
    const std::optional<FileBytes> file = ReadNotesFile(paths, wait, StoreUse::kWrite);
    if (file && NoteIdProblem(*file, note_id)) return {};
    NoteCheck check;
    check.absence = AbsenceOf(file, note_id);
    if (check.absence == NoteAbsence::kNoSuchNote)
        check.nearest = NearestNotesHint(file->view(), note_id);
    return check;
}

}  // namespace brimtick
