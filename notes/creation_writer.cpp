/*
 * Turns a creation record and a note ID into an edit of one of two profile files, and turns stored
 * values back into records. A write goes from CheckNoteId through ChooseTarget and ToBytes to
 * WriteProfileStruct, whose edit EditProfileFile passes to EditFile after the VirtualStore check.
 * A lookup makes one ProfileEdit for each ID, and DecodeLookups decodes what LookUpProfileValues
 * finds. The string_view and ByteSource overloads take the same steps, and no state is kept
 * between calls.
 */
#include "creation_writer.h"

#include <algorithm>
#include <filesystem>

#include "error.h"
#include "profile_codec.h"
#include "profile_file.h"
#include "profile_lines.h"
#include "profile_locate.h"
#include "profile_names.h"
#include "profile_pieces.h"
#include "profile_splice.h"
#include "virtual_store.h"

#ifdef _WIN32
#include <windows.h>

#include "utf.h"
#endif

namespace brimtick {

std::string ExecutablePath() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw Error("cannot find the program's own path");
        // A path that does not fit is cut short and the call returns the buffer's size, so only a
        // smaller length proves the path whole. With a buffer of 260, a path of 300 characters
        // returns 260; the buffer doubles to 520 and the next call returns 300.
        if (length < buffer.size()) {
            buffer.resize(length);
            return Utf16ToUtf8(std::u16string(buffer.begin(), buffer.end()));
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    // The error_code overload does not throw filesystem_error, so a link that cannot be read
    // reaches the caller as Error.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error("cannot find the program's own path: " + ec.message());
    return path.string();
#endif
}

NotePaths SetupPaths(std::string_view executable_path, std::string_view separators) {
    const std::string dir = DirectoryPart(executable_path, separators);
    // The names are appended with nothing in between, so dir has to bring its own trailing
    // separator.
    return {dir + kCreationsFileName, dir + kNotesFileName};
}

NotePaths PathsInFolder(const std::string& folder) {
    // Text, not std::filesystem::path: on Windows a path made from a narrow
    // string reads it in the ANSI code page, and these texts are UTF-8.
    return {JoinPath<char>(folder, kCreationsFileName), JoinPath<char>(folder, kNotesFileName)};
}

WriteTarget ChooseTarget(const NotePaths& paths, const std::string& creation_key,
                         const std::string& note_id) {
    // creation_key matters only on this branch, where each key is an entry of its own in one
    // shared section. A note's section has a single fixed key, so a second write to the same note
    // addresses the same entry.
    if (note_id.empty()) return {paths.CreationsFilePath, kCreationsSection, creation_key};
    return {paths.NotesFilePath, note_id, kCreationKeyInNote};
}

namespace {

// The ID rule, once: what no notes file can hold.
std::optional<std::string> RuleProblem(const std::string& note_id) {
    if (note_id.empty()) return std::nullopt;  // no ID: the side file
    const auto problem = NameProblem(note_id, true);
    if (!problem) return std::nullopt;
    return "the note ID " + QuotedId(note_id) + " cannot be used: " + *problem;
}

}  // namespace

void CheckNoteId(const std::string& note_id) {
    if (const auto problem = RuleProblem(note_id)) throw Error(*problem);
}

void WriteCreation(const NotePaths& paths, const CreationRecord& record,
                   const std::string& creation_key, const std::string& note_id,
                   const EditOptions& options) {
    // Comes before the target and the bytes are built, so a refused ID throws with no file
    // touched. It applies the ID rule alone; the file's encoding is not looked at here.
    CheckNoteId(note_id);
    const WriteTarget target = ChooseTarget(paths, creation_key, note_id);
    const RecordBytes bytes = ToBytes(record);
    WriteProfileStruct(target.section, target.key, bytes, target.file, options);
}

StoredCreation DecodeCreation(std::optional<std::string_view> value) {
    // The default state is kMissing, so an absent value comes back with a zeroed record and no
    // text.
    if (!value) return {};
    RecordBytes raw{};
    // The two damaged results differ: a value that does not parse leaves the record at zeros,
    // while one that parses to, say, month 13 keeps the fields as read. Both copy the text, so the
    // result does not depend on the view.
    if (!ParseStructValue(*value, raw))
        return {StoredCreation::State::kDamaged, {}, std::string(*value)};
    const CreationRecord record = FromBytes(raw);
    // Well-formed but no real date: the note manager cannot use it either.
    try {
        // CheckDateTime reports by throwing. Catching that here makes a bad date a state of this
        // one value, so DecodeLookups goes on to the next.
        CheckDateTime(record);
    } catch (const Error&) {
        return {StoredCreation::State::kDamaged, record, std::string(*value)};
    }
    return {StoredCreation::State::kValid, record, {}};
}

std::vector<std::optional<StoredCreation>> DecodeLookups(const std::vector<ProfileLookup>& found) {
    std::vector<std::optional<StoredCreation>> out;
    out.reserve(found.size());
    // Results keep the order and number of `found`, so a caller can match them to its IDs by
    // position. A section without the key is not nullopt but a StoredCreation in state kMissing.
    for (const auto& note : found)
        out.push_back(note.section_found ? std::optional(DecodeCreation(note.value))
                                         : std::nullopt);
    return out;
}

std::vector<std::optional<StoredCreation>> LookUpNotes(std::string_view notes_file,
                                                       const std::vector<std::string>& note_ids) {
    std::vector<ProfileEdit> lookups;
    // A lookup is described by the same type as an edit; the value stays empty because nothing is
    // written.
    for (const auto& id : note_ids) lookups.push_back({id, kCreationKeyInNote, ""});
    return DecodeLookups(LookUpProfileValues(notes_file, lookups));
}

std::optional<std::string> NoteIdProblem(std::string_view notes_file, const std::string& note_id) {
    // The rule needs no file, so it is tried first. An empty ID passes it and still goes on to
    // EncodingProblem.
    if (auto problem = RuleProblem(note_id)) return problem;
    return EncodingProblem(notes_file, note_id);
}

std::optional<std::string> NoteIdProblem(ByteSource& notes_file, const std::string& note_id) {
    if (auto problem = RuleProblem(note_id)) return problem;
    return EncodingProblem(notes_file, note_id);
}

std::vector<std::optional<StoredCreation>> LookUpNotes(ByteSource& notes_file,
                                                       const std::vector<std::string>& note_ids) {
    std::vector<ProfileEdit> lookups;
    for (const auto& id : note_ids) lookups.push_back({id, kCreationKeyInNote, ""});
    return DecodeLookups(LookUpProfileValues(notes_file, lookups));
}

std::optional<NoteAbsence> AbsenceOf(ByteSource* notes_file, const std::string& note_id) {
    if (notes_file == nullptr) return NoteAbsence::kNoNotesFile;
    // The list holds one ID, so its answer is entry 0. Only the section is tested: a note whose
    // creation value is missing or damaged still counts as present.
    if (!LookUpNotes(*notes_file, {note_id})[0]) return NoteAbsence::kNoSuchNote;
    return std::nullopt;
}

std::vector<std::optional<std::string>> NoteIdProblems(std::string_view notes_file,
                                                       const std::vector<std::string>& note_ids) {
    std::vector<std::optional<std::string>> problems;
    problems.reserve(note_ids.size());
    // Entry i belongs to note_ids[i]; nullopt there means that ID can be stored.
    for (const auto& id : note_ids) problems.push_back(NoteIdProblem(notes_file, id));
    return problems;
}

std::vector<std::optional<std::string>> NoteIdProblems(ByteSource& notes_file,
                                                       const std::vector<std::string>& note_ids) {
    // Only the first bytes, which tell the encoding, matter.
    return NoteIdProblems(std::string_view(FileHead(notes_file)), note_ids);
}

bool NotesFileExists(const std::string& notes_path, const LockWait& wait) {
    // Asked before a write: a copy the reader would take instead is no file.
    RefuseVirtualStoreCopy(notes_path);
    return FileExists(notes_path, wait);
}

std::optional<NoteAbsence> AbsenceOf(std::optional<std::string_view> notes_file,
                                     const std::string& note_id) {
    if (!notes_file) return NoteAbsence::kNoNotesFile;
    if (!LookUpNotes(*notes_file, {note_id})[0]) return NoteAbsence::kNoSuchNote;
    return std::nullopt;
}

std::string FolderShown(std::string_view file_path) { return FolderOfPath<char>(file_path); }

std::string NoteIdKey(std::string_view note_id) { return NameKey(note_id); }

bool SameDateTime(const CreationRecord& a, const CreationRecord& b) {
    // Weekday and milliseconds are left out, so 12:30:00.000 and 12:30:00.500 on one date match
    // here although the record's operator== tells them apart.
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

void EditProfileFile(const std::string& path, const std::function<NewContent(ByteSource&)>& edit,
                     const EditOptions& options) {
    // Before the lock, whose file would be one more made beside a copy that
    // no answer mends; the copy is made by other programs, whom the lock
    // does not hold back anyway.
    RefuseVirtualStoreCopy(path);
    EditFile(path, edit, options);
}

void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options) {
    const ProfileEdit edit = {section, key, FormatStructValue(bytes)};
    // The lambda holds `edit` by reference, so it must not be kept beyond this call.
    EditProfileFile(
        path, [&edit](ByteSource& old) { return StreamProfileValues(old, {edit}); }, options);
}

}  // namespace brimtick
