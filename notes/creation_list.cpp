// The listing of creation_writer.h, apart so that the windows, which read one
// note, do not link the reader of every section.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "creation_writer.h"
#include "profile_read.h"

namespace brimtick {

std::vector<NoteState> ListNotes(std::string_view notes_file) {
    std::vector<NoteState> notes;
    // Goes through the string_view overload below. Each ID is copied into a string of its own, so
    // the list does not depend on the bytes of `notes_file` staying alive.
    VisitNotes(notes_file, [&notes](std::string_view id, const StoredCreation& creation) {
        notes.push_back({std::string(id), creation});
    });
    return notes;
}

void VisitNotes(std::string_view notes_file,
                const std::function<void(std::string_view note_id, const StoredCreation&)>& visit) {
    // No section is filtered out here: one reported without a value reaches DecodeCreation as
    // nullopt, and `visit` is still called for it. The lambda holds `visit` by reference, so it
    // must not outlive this call.
    VisitSectionsWithKey(notes_file, kCreationKeyInNote,
                         [&visit](std::string_view name, std::optional<std::string_view> value) {
                             visit(name, DecodeCreation(value));
                         });
}

// Has to treat sections just as the overload above does, so that a source and a string of the same
// bytes give the same notes.
void VisitNotes(ByteSource& notes_file,
                const std::function<void(std::string_view note_id, const StoredCreation&)>& visit) {
    VisitSectionsWithKey(notes_file, kCreationKeyInNote,
                         [&visit](std::string_view name, std::optional<std::string_view> value) {
                             visit(name, DecodeCreation(value));
                         });
}

}  // namespace brimtick
