/*
 * Gives the front ends native paths, guarded reads of the notes file and the check made before a
 * write. NearestNotes and CheckNote both read through ReadNotesFileWith, which refuses a
 * VirtualStore copy before it opens the file, and both carry their results out of the callback in
 * captured locals.
 */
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

void ReadNotesFileWith(const NotePaths& paths, const std::function<void(ByteSource* file)>& use,
                       const LockWait& wait, StoreUse store_use) {
    RefuseVirtualStoreCopy(paths.NotesFilePath, store_use);
    ReadFileWith(paths.NotesFilePath, use, wait);
}

std::string NearestNotes(const NotePaths& paths, std::string_view typed, const LockWait& wait,
                         StoreUse store_use) {
    std::string hint;
    ReadNotesFileWith(
        paths, [&](ByteSource* file) { hint = file ? NearestNotesHint(*file, typed) : ""; }, wait,
        store_use);
    return hint;
}

NoteCheck CheckNote(const NotePaths& paths, const std::string& note_id, const LockWait& wait) {
    if (note_id.empty()) return {};
    // Read a piece at a time: a large file costs no more memory than a small one.
    NoteCheck check;
    bool problem = false;
    ReadNotesFileWith(
        paths,
        [&](ByteSource* file) {
            // The order matters: a null file is never dereferenced, and an ID with a problem skips
            // AbsenceOf, which would throw for it. With no file, AbsenceOf still runs and gives
            // kNoNotesFile.
            problem = file != nullptr && NoteIdProblem(*file, note_id);
            if (!problem) check.absence = AbsenceOf(file, note_id);
        },
        wait, StoreUse::kWrite);
    if (problem) return {};
    // The notes the ID most likely meant, in a second pass.
    if (check.absence == NoteAbsence::kNoSuchNote)
        check.nearest = NearestNotes(paths, note_id, wait, StoreUse::kWrite);
    return check;
}

}  // namespace brimtick
