// brimtick-cli: the window's Set for scripts and whole collections of notes.

#include <CLI/CLI.hpp>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <regex>
#include <sstream>
#include <system_error>

#include "brimtick_version.h"
#include "creation_import.h"
#include "creation_writer.h"
#include "error.h"
#include "file_times.h"
#include "front_end.h"
#include "io.h"
#include "lines.h"
#include "note_ids.h"
#include "pages.h"
#include "printable.h"
#include "virtual_store.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "utf.h"
#endif

namespace {

using namespace brimtick;
using cli::Err;
using cli::Out;

// A malformed command line or input, as opposed to a failure of the work itself.
struct UsageError : Error {
    using Error::Error;
};

// The folder the command is run in, as UTF-8 text: a command line works
// where it is typed, wherever the program itself is installed.
std::string CurrentFolder() {
#ifdef _WIN32
    std::wstring here(GetCurrentDirectoryW(0, nullptr), L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    if (length == 0 || length >= here.size())
        throw Error("cannot tell the current folder; use --dir");
    here.resize(length);
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(here.c_str()));
#else
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) throw Error("cannot tell the current folder: " + error.message() + "; use --dir");
    // Deeper than the system takes a path, it is named by what it is to us.
    if (here.native().size() >= PATH_MAX) return ".";
    return here.native();
#endif
}

enum class Kind { kNothing, kFolder, kOther };

Kind KindOf(const std::string& utf8) {
#ifdef _WIN32
    // As the writer names it: a folder ending in a dot, or deeper than 260
    // characters, is there for it too.
    const DWORD attributes = GetFileAttributesW(NativePath(utf8).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kNothing;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::kFolder : Kind::kOther;
#else
    struct stat status {};
    if (::stat(utf8.c_str(), &status) != 0) return Kind::kNothing;
    return S_ISDIR(status.st_mode) ? Kind::kFolder : Kind::kOther;
#endif
}

NotePaths PathsIn(const std::string& dir, bool dir_given) {
    // An empty --dir is most often an unset variable in a script: refuse it
    // rather than write somewhere the user did not mean.
    if (dir_given && dir.empty()) throw UsageError("--dir needs a folder");
    if (dir_given) {
        // Said here, before any file in it is looked for, so that a typing
        // error in --dir does not read as a missing notes file.
        switch (KindOf(dir)) {
            case Kind::kNothing:
                throw Error("there is no folder " + Printable(dir));
            case Kind::kOther:
                throw Error(Printable(dir) +
                            " is a file, not a folder; --dir names the folder of " +
                            kNotesFileName);
            case Kind::kFolder:
                break;
        }
    }
    return PathsInFolder(dir_given ? dir : CurrentFolder());
}

// What the command line says of a note it cannot find; `can_create` for the
// commands that take --create, which would add it; `hint` the notes the ID
// most likely meant (NearestNotes), or nothing.
std::string Absent(NoteAbsence absence, const NotePaths& paths, const std::string& id,
                   bool can_create, const std::string& hint = "") {
    switch (absence) {
        case NoteAbsence::kNoNotesFile:
            return std::string("there is no ") + kNotesFileName + " in " +
                   Printable(FolderShown(paths.NotesFilePath)) +
                   (can_create ? "; use --create to make it" : "");
        case NoteAbsence::kNoSuchNote:
            break;
    }
    return "no note " + QuotedId(id) + " in " + kNotesFileName + hint +
           (can_create ? "; use --create to add it" : "");
}

// A date and time that is malformed or does not exist: bad input either way.
CreationRecord RecordOf(const std::string& text) {
    try {
        return BuildCreationRecord(ParseDateTime(text));
    } catch (const Error& e) {
        throw UsageError(e.what());
    }
}

std::string Describe(const StoredCreation& stored) {
    switch (stored.state) {
        case StoredCreation::State::kMissing:
            return std::string(cli::kNoDate);
        case StoredCreation::State::kDamaged:
            return std::string(cli::kDamagedDate);
        case StoredCreation::State::kValid:
            return FormatDateTime(stored.record);
    }
    return "";
}

// Says once, after a second, that the command waits for another writer of
// the folder: a silent wait looks like a hang.
EditOptions Waiting() {
    EditOptions options;
    options.lock_wait.waiting = [said = false](const std::string& folder,
                                               std::chrono::milliseconds waited) mutable {
        if (said || waited < std::chrono::seconds(1)) return;
        said = true;
        // As every message: escaped, and on a Windows console in its own characters.
        Err() << "brimtick-cli: waiting for another writer in " << Printable(folder) << "...\n";
        Err().Flush();
    };
    // A write in place, and where the copy of the old content is.
    options.notice = [](const std::string& text) {
        Err() << "brimtick-cli: " << Printable(text) << '\n';
        Err().Flush();
    };
    return options;
}

// Whether notes.pnid is there, looked at before a write: what refuses the
// look (a file another program holds) refuses the write, which wrote nothing.
bool NotesFileBeforeWrite(const NotePaths& paths) {
    try {
        return NotesFileExists(paths.NotesFilePath, Waiting().lock_wait);
    } catch (const Error& e) {
        throw Error(NothingWritten(e.what()));
    }
}

// What a write set, for the one line set and import print: the notes and
// their dates (the first few of many), and the file.
std::string WhatWasSet(const std::vector<NoteCreationRef>& notes, const std::string& file) {
    constexpr std::size_t kNamed = 5;
    if (notes.size() == 1)
        return "set " + QuotedId(notes[0].note_id) + " to " + FormatDateTime(notes[0].record) +
               " in " + Printable(file);
    std::string text =
        "set " + std::to_string(notes.size()) + " notes in " + Printable(file) + ": ";
    for (std::size_t i = 0; i < notes.size() && i < kNamed; ++i)
        text += (i == 0 ? "" : ", ") + QuotedId(notes[i].note_id) + " " +
                FormatDateTime(notes[i].record);
    if (notes.size() > kNamed) text += " and " + std::to_string(notes.size() - kNamed) + " more";
    return text;
}

// The words after `set`: a date and time, or an ID and a date and time, as
// `get` takes its ID. `id` and `has_id` hold --id, and get the ID given.
std::string SetArguments(const std::vector<std::string>& words, std::string& id, bool& has_id) {
    // "set --id x 2011-03-04 05:06:07": the shell made two words of the date.
    const auto split_date = [&words] {
        if (words.size() < 2) return false;
        static const std::regex date(R"(\d{1,5}-\d{1,2}-\d{1,2})"),
            time(R"(\d{1,2}:\d{1,2}(:.*)?)");
        return std::regex_match(words[words.size() - 2], date) &&
               std::regex_match(words.back(), time);
    };
    if (split_date())
        throw UsageError("the date and time are two words here; put them in quotes, as in \"" +
                         words[words.size() - 2] + " " + words.back() + "\"");
    if (words.size() > 2)
        throw UsageError("set takes an ID and a date and time, not " +
                         std::to_string(words.size()) + " words: set [ID] DATETIME");
    if (words.size() == 2) {
        if (has_id)
            throw UsageError("the note's ID is given twice: by --id and as " + QuotedId(words[0]));
        id = words[0];
        has_id = true;
    }
    return words.back();
}

// `written` gets what was set, for a message should the output fail after.
int Set(const NotePaths& paths, const std::string& id, bool has_id, bool create,
        const std::string& datetime, std::string& written) {
    const CreationRecord record = RecordOf(datetime);
    if (!has_id) {
        const std::string key = BuildCreationKey(ParseDateTime(datetime).Fields());
        WriteCreation(paths, record, key, "", Waiting());
        written = "set " + FormatDateTime(record) + " under " + Printable(key) + " in " +
                  Printable(paths.CreationsFilePath) + " (no ID given)";
        Out() << written << '\n';
        return 0;
    }
    if (id.empty()) throw UsageError("--id needs a note ID");
    const auto absence = SetNoteCreation(paths, {id, record}, create, Waiting());
    if (absence == NoteAbsence::kNoNotesFile)
        throw Error(Absent(NoteAbsence::kNoNotesFile, paths, id, true));
    if (absence) {
        // The notes the ID most likely meant are looked for once the
        // writers' lock is let go.
        throw Error(Absent(NoteAbsence::kNoSuchNote, paths, id, true,
                           NearestNotes(paths, id, Waiting().lock_wait, StoreUse::kWrite)));
    }
    written = WhatWasSet({{id, record}}, paths.NotesFilePath);
    Out() << written << '\n';
    return 0;
}

int Get(const NotePaths& paths, const std::string& id) {
    CheckNoteId(id);
    // Read a piece at a time; throws what NoteIdProblem would say.
    bool there = false;
    std::optional<StoredCreation> now;
    ReadNotesFileWith(
        paths,
        [&](ByteSource* file) {
            there = file != nullptr;
            if (there) now = LookUpNotes(*file, {id})[0];
        },
        Waiting().lock_wait);
    if (!there) throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", false));
    if (!now) {
        // The notes the ID most likely meant are looked for in the whole file.
        throw Error(Absent(NoteAbsence::kNoSuchNote, paths, id, false,
                           NearestNotes(paths, id, Waiting().lock_wait)));
    }
    if (now->state == StoredCreation::State::kMissing)
        throw Error("note " + QuotedId(id) + " has no creation time");
    if (now->state == StoredCreation::State::kDamaged)
        throw Error("the creation time of note " + QuotedId(id) +
                    " is damaged: " + Printable(now->text));
    Out() << FormatDateTime(now->record) << '\n';
    return 0;
}

void ListNotesOf(ByteSource& notes, char separator, const std::string& output,
                 const NotePaths& paths);

int List(const NotePaths& paths, bool csv, const std::string& output) {
    const char separator = csv ? ',' : '\t';
    ReadNotesFileWith(
        paths,
        [&](ByteSource* notes) {
            if (notes == nullptr) throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", false));
            ListNotesOf(*notes, separator, output, paths);
        },
        Waiting().lock_wait);
    return 0;
}

// The listing of the notes file `notes`, read a piece at a time.
void ListNotesOf(ByteSource& notes, char separator, const std::string& output,
                 const NotePaths& paths) {
    if (!output.empty()) {
        // The listing in place of the notes would lose them all.
        std::error_code error;
        if (std::filesystem::equivalent(cli::PathOf(output), cli::PathOf(paths.NotesFilePath),
                                        error))
            throw UsageError("--output names " + std::string(kNotesFileName) +
                             " itself; a listing goes into a file of its own");
        // Read once through before the file is emptied, so that a read that
        // fails partway (a line longer than the memory the program may
        // take, a range another program locks) leaves an older backup as it
        // was, not cut short: no writer of ours changes the notes meanwhile.
        VisitNotes(notes, [](std::string_view, const StoredCreation&) {});
        cli::Out().ToFile(output);
    }
    // One line buffer for every note: a million notes would otherwise be
    // millions of small strings made and dropped.
    std::string line;
    VisitNotes(notes, [separator, &line](std::string_view id, const StoredCreation& creation) {
        // A section without a name is no note: no command can name it, and
        // its line would refuse the import of the whole listing.
        if (id.empty()) return;
        line.clear();
        line += cli::IdField(id);
        line += separator;
        if (creation.state == StoredCreation::State::kValid) {
            AppendDateTime(line, creation.record);
        } else {
            line += Describe(creation);
        }
        line += '\n';
        Out() << line;
    });
}

std::string Notes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " note" : " notes");
}

// The notes of an import, compact: a collection of thousands holds little
// more than its IDs once.
struct ImportInput {
    std::vector<char> ids;  // every ID, one after the other; the notes' IDs are views into it
    std::vector<NoteCreationRef> notes;
    std::vector<int> numbers;  // each note's line
    std::vector<bool> exact;   // whether its line gave the milliseconds
    std::size_t skipped = 0;   // lines of a note that list showed without a date

    ImportInput() = default;
    ImportInput(const ImportInput&) = delete;  // the views would point into the original
    ImportInput& operator=(const ImportInput&) = delete;
};

// Lines that a listing holds for notes with no usable date: there is
// nothing to restore for them.
bool WithoutDate(std::string_view value) {
    return value == cli::kNoDate || value == cli::kDamagedDate;
}

bool HasDigit(std::string_view text) {
    return text.find_first_of("0123456789") != std::string_view::npos;
}

// The input as UTF-8 text, in whichever of the encodings with a byte-order
// mark spreadsheets and shells saved it.
std::string ReadCsv(const std::string& source) {
    try {
        return cli::DecodeInput(cli::ReadInput(source));
    } catch (const Error& e) {
        throw Error(NothingWritten(e.what()));
    } catch (const std::bad_alloc&) {
        throw Error(NothingWritten(
            "not enough memory: " + (source == "-" ? "the input" : Printable(source)) +
            " is larger than this program may take"));
    }
}

// Where an entry of a many-note write came from, for its messages: "line 3"
// of an import, or the file whose time it is.
using Where = std::function<std::string(int)>;

std::string LineOf(int number) { return "line " + std::to_string(number); }

// Drops the later entries of a note given more than once, refusing those
// whose date differs.
void MergeRepeated(ImportInput& input, std::map<int, std::string>& problems, const Where& where) {
    auto& notes = input.notes;
    // Each note's key made once, all in one string: a sort that made them
    // for every comparison took longer than the whole write.
    std::string keys;
    keys.reserve(input.ids.size());  // no key is longer than its ID
    std::vector<std::size_t> key_end(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        keys += NoteIdKey(notes[i].note_id);
        key_end[i] = keys.size();
    }
    const auto key_of = [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : key_end[i - 1];
        return std::string_view(keys).substr(begin, key_end[i] - begin);
    };
    // The first line of each key, by key: later lines of it are looked at
    // against that one, in the order of the lines. The table holds line
    // indexes (one more; 0 is an empty slot), at least half of it empty: a
    // hash map's node for each key took as much room as the note itself.
    std::size_t slots = 1;
    while (slots < 2 * notes.size()) slots *= 2;
    std::vector<std::uint32_t> first_of(slots);
    std::vector<bool> repeated(notes.size());
    bool any = false;
    for (std::uint32_t later = 0; later < notes.size(); ++later) {
        const std::string_view key = key_of(later);
        std::size_t slot = std::hash<std::string_view>{}(key) & (slots - 1);
        while (first_of[slot] != 0 && key_of(first_of[slot] - 1) != key)
            slot = (slot + 1) & (slots - 1);
        if (first_of[slot] == 0) {
            first_of[slot] = later + 1;
            continue;
        }
        const std::uint32_t first = first_of[slot] - 1;
        repeated[later] = any = true;
        const CreationRecord& earlier = notes[first].record;
        const CreationRecord& record = notes[later].record;
        // The same note twice is fine when both lines agree, to the
        // millisecond where both give it.
        if (!SameDateTime(earlier, record) || (input.exact[first] && input.exact[later] &&
                                               earlier.wMilliseconds != record.wMilliseconds)) {
            problems[input.numbers[later]] = "note " + QuotedId(notes[later].note_id) + " is on " +
                                             where(input.numbers[first]) +
                                             " with another date and time";
        } else if (input.exact[later] && !input.exact[first]) {
            notes[first].record = record;
            input.exact[first] = true;
        }
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (repeated[i]) continue;
        notes[kept] = notes[i];
        input.numbers[kept] = input.numbers[i];
        input.exact[kept] = input.exact[i];
        ++kept;
    }
    notes.resize(kept);
    input.numbers.resize(kept);
    input.exact.resize(kept);
}

// The lines of an import into `input`, each checked on its own; what is
// wrong goes into `problems` by line number. `delimiter` is the separator
// the user named, or empty to take it from the first line of data.
void ParseImport(const std::string& text, const std::string& delimiter, ImportInput& input,
                 std::map<int, std::string>& problems) {
    // No ID is longer than its line: the views into the IDs never move. Of
    // the room kept for the whole text, only what is written to is given
    // pages.
    auto& ids = input.ids;
    ids.reserve(text.size());
    // As many notes as lines at most: no vector grows to twice its size.
    const std::size_t most =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    input.notes.reserve(most);
    MakePages(input.notes.data(), most * sizeof(NoteCreationRef));
    input.numbers.reserve(most);
    input.exact.reserve(most);
    int number = 0;
    bool first = true;
    std::string_view separators = delimiter;
    // A line without milliseconds takes those of the clock, read once: the
    // system's local time for every line cost as much as the rest of the parse.
    const CreationRecord now = LocalClock();
    const Clock clock = [now] { return now; };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view row(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        const auto start = row.find_first_not_of(" \t");
        if (start == std::string_view::npos || row[start] == '#' || cli::IsEmptyRow(row)) continue;
        const bool was_first = std::exchange(first, false);
        if (separators.empty()) separators = cli::SeparatorsOf(row);
        NoteCreationRef note;
        bool exact = false;
        try {
            const cli::LineFields fields = cli::SplitLine(row, separators);
            if (WithoutDate(fields.value)) {
                ++input.skipped;
                continue;
            }
            // A spreadsheet's column names ("id,created"): no date has no digit.
            if (was_first && !HasDigit(fields.value)) {
                Err() << "brimtick-cli: line " << std::to_string(number) << " (\"" << Printable(row)
                      << "\") is taken as a header and skipped\n";
                Err().Flush();
                // The data, not the column names, tells the separator.
                separators = delimiter;
                continue;
            }
            if (fields.id.empty()) throw Error("the note ID is empty");
            CheckNoteId(fields.id);
            try {
                const DateTimeText datetime = ParseDateTime(fields.value);
                exact = datetime.milliseconds.has_value();
                note.record = BuildCreationRecord(datetime, clock);
            } catch (const Error& e) {
                if (HasDigit(fields.value))
                    throw Error(e.what() + cli::ReformattedDateHint(fields.value));
                throw Error(std::string(e.what()) +
                            "; only the first line can be a header, and a line that starts "
                            "with # is skipped");
            }
            const std::size_t from = ids.size();
            ids.insert(ids.end(), fields.id.begin(), fields.id.end());
            note.note_id = std::string_view(ids.data() + from, fields.id.size());
        } catch (const Error& e) {
            problems[number] = e.what();
            continue;
        }
        input.notes.push_back(note);
        input.numbers.push_back(number);
        input.exact.push_back(exact);
    }
}

// How many lines were skipped, for the summary; empty when none were.
std::string Skipped(std::size_t skipped) {
    if (skipped == 0) return "";
    return "; skipped " + std::to_string(skipped) + (skipped == 1 ? " line" : " lines") +
           " of notes without a date (" + std::string(cli::kNoDate) + " or " +
           std::string(cli::kDamagedDate) + ")";
}

std::string Report(const std::map<int, std::string>& problems, const Where& where) {
    std::string text;
    for (const auto& [number, problem] : problems) text += where(number) + ": " + problem + "\n";
    return text + "nothing was written";
}

// What a many-note write says beside the notes themselves.
struct Wording {
    Where where = LineOf;
    std::string empty;  // what has nothing to set: "the input"
    std::string tail;   // after the summary: what was skipped, and why
    // A dry run's last column for each note (the time a file gave), or none.
    std::function<std::string(std::size_t)> detail;
};

// Sets every note of `input` in one write, or none: the import path that
// import and from-files share. `written` gets what was set, for a message
// should the output fail after.
int SetNotes(const NotePaths& paths, bool create, bool dry_run, ImportInput& input,
             std::map<int, std::string>& problems, const Wording& wording, std::string& written) {
    const std::vector<NoteCreationRef>& notes = input.notes;
    const auto id_of = [&notes](std::size_t i) { return std::string(notes[i].note_id); };
    const auto report = [&wording](const std::map<int, std::string>& found) {
        return Report(found, wording.where);
    };
    if (notes.empty() && problems.empty()) {
        Out() << "nothing to import in " << wording.empty << wording.tail
              << "; nothing was written\n";
        return 0;
    }
    // Every line the notes file refuses, beside those refused on their own,
    // so that one run names them all. What the file holds for each line,
    // nullopt for those it cannot hold.
    const auto add_file_problems = [&](ByteSource& file) {
        std::vector<std::string> ids;
        ids.reserve(notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) ids.push_back(id_of(i));
        const auto id_problems = NoteIdProblems(file, ids);
        std::vector<std::string> usable;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (id_problems[i]) problems.emplace(input.numbers[i], *id_problems[i]);
            if (!id_problems[i]) usable.push_back(ids[i]);
        }
        const auto looked_up = LookUpNotes(file, usable);
        std::vector<std::optional<StoredCreation>> found(notes.size());
        for (std::size_t i = 0, next = 0; i < notes.size(); ++i) {
            if (id_problems[i]) continue;
            found[i] = looked_up[next++];
            if (!create && !found[i])
                problems.emplace(input.numbers[i],
                                 Absent(NoteAbsence::kNoSuchNote, paths, ids[i], true));
        }
        return found;
    };
    // What the notes file holds for each line: checked before anything is
    // written, and again under the lock against the file as it is then.
    const auto unknown = [&](const std::vector<bool>& now) {
        std::map<int, std::string> missing;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!create && !now[i])
                missing[input.numbers[i]] = Absent(NoteAbsence::kNoSuchNote, paths, id_of(i), true);
        }
        if (!missing.empty()) throw Error(report(missing));
    };
    if (dry_run || !problems.empty()) {
        bool exists = false;
        std::vector<std::optional<StoredCreation>> found;
        std::optional<std::string> refused;
        ReadNotesFileWith(
            paths,
            [&](ByteSource* notes_file) {
                exists = notes_file != nullptr;
                if (!create && !exists) return;
                MemorySource nothing({});
                ByteSource& file = notes_file ? *notes_file : nothing;
                found = add_file_problems(file);
                if (!problems.empty()) return;
                // What the write itself would refuse in this file, refused here too.
                try {
                    TryImportNoteCreations(file, notes);
                } catch (const ContentError& e) {
                    refused = NothingWritten(std::string(kNotesFileName) + " " + e.what());
                }
            },
            Waiting().lock_wait, StoreUse::kWrite);
        if (!create && !exists) throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", true));
        if (!problems.empty()) throw Error(report(problems));
        if (refused) throw Error(*refused);
        std::size_t added = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const std::string old = found[i] ? Describe(*found[i]) : (++added, "new note");
            const std::string to = FormatDateTime(notes[i].record);
            Out() << cli::IdField(notes[i].note_id) << '\t' << old << '\t'
                  << (input.exact[i] ? to : to.substr(0, to.rfind('.')))
                  << (wording.detail ? "\t" + wording.detail(i) : "") << '\n';
        }
        Out() << "would set " << Notes(notes.size()) << " (" << added << " new) in "
              << kNotesFileName << wording.tail << "; nothing was written\n";
        return 0;
    }
    // The file is read once, under the lock, for every check and the write.
    if (!create && !NotesFileBeforeWrite(paths))
        throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", true));
    try {
        ImportNoteCreations(paths.NotesFilePath, notes, unknown, Waiting());
    } catch (const NoteIdError&) {
        // Nothing was written; the notes that are missing besides are
        // looked up again, outside the lock, only to be named.
        ReadNotesFileWith(
            paths,
            [&](ByteSource* notes_file) {
                MemorySource nothing({});
                add_file_problems(notes_file ? *notes_file : nothing);
            },
            Waiting().lock_wait, StoreUse::kWrite);
        throw Error(report(problems));
    }
    written = WhatWasSet(notes, paths.NotesFilePath);
    Out() << written << wording.tail << '\n';
    return 0;
}

int Import(const NotePaths& paths, bool create, bool dry_run, const std::string& source,
           const std::string& delimiter, std::string& written) {
    std::map<int, std::string> problems;  // by line number
    ImportInput input;
    ParseImport(ReadCsv(source), delimiter, input, problems);
    // Once the text is let go: the two would be held at once.
    MergeRepeated(input, problems, LineOf);
    Wording wording;
    wording.empty = source == "-" ? "the input" : Printable(source);
    wording.tail = Skipped(input.skipped);
    return SetNotes(paths, create, dry_run, input, problems, wording, written);
}

// Each note's creation time from its own file in `folder`, through the
// import's one write. Files that name no note are listed and skipped, unless
// `create` adds them.
int FromFiles(const NotePaths& paths, bool create, bool dry_run, const std::string& folder,
              std::string& written) {
    if (KindOf(folder) != Kind::kFolder) throw Error("there is no folder " + Printable(folder));
    std::vector<cli::FileTime> files = cli::FileTimes(folder);
    // A file that names no note, or no note this notes file can hold, is
    // said and left out: a folder of notes holds other files too.
    std::vector<std::string> ids;
    for (const auto& f : files) ids.push_back(cli::IdOfFile(f.name));
    std::vector<std::optional<std::string>> id_problems;
    std::vector<std::optional<StoredCreation>> found;
    bool exists = false;
    ReadNotesFileWith(
        paths,
        [&](ByteSource* notes) {
            exists = notes != nullptr;
            MemorySource nothing({});
            ByteSource& file = notes ? *notes : nothing;
            id_problems = NoteIdProblems(file, ids);
            std::vector<std::string> usable;
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (!id_problems[i]) usable.push_back(ids[i]);
            }
            found = LookUpNotes(file, usable);
        },
        Waiting().lock_wait, StoreUse::kWrite);
    if (!create && !exists) throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", true));
    std::size_t skipped = 0;
    std::vector<std::size_t> kept;  // into files
    for (std::size_t i = 0, next = 0; i < files.size(); ++i) {
        std::string why;
        if (id_problems[i]) {
            why = *id_problems[i];
        } else if (!found[next++] && !create) {
            why = "no note " + QuotedId(ids[i]) + " in " + kNotesFileName;
        }
        if (files[i].datetime.empty()) why = "its time cannot be told";
        if (why.empty()) {
            kept.push_back(i);
            continue;
        }
        ++skipped;
        Err() << "brimtick-cli: skipped " << QuotedId(files[i].name) << ": " << why << '\n';
    }
    Err().Flush();
    ImportInput input;
    std::map<int, std::string> problems;  // by the file's place in `files`, from 1
    std::string all_ids;
    for (const std::size_t i : kept) all_ids += ids[i];
    input.ids.assign(all_ids.begin(), all_ids.end());
    std::size_t at = 0, births = 0;
    for (const std::size_t i : kept) {
        const std::string_view id(input.ids.data() + at, ids[i].size());
        at += ids[i].size();
        try {
            input.notes.push_back({id, BuildCreationRecord(ParseDateTime(files[i].datetime))});
        } catch (const Error& e) {
            problems[static_cast<int>(i) + 1] = e.what();
            continue;
        }
        input.numbers.push_back(static_cast<int>(i) + 1);
        input.exact.push_back(true);
        births += files[i].birth ? 1 : 0;
    }
    Wording wording;
    wording.where = [&files](int number) {
        return "file " + QuotedId(files[static_cast<std::size_t>(number) - 1].name);
    };
    MergeRepeated(input, problems, wording.where);
    const auto file_of = [&files, &input](std::size_t note) -> const cli::FileTime& {
        return files[static_cast<std::size_t>(input.numbers[note]) - 1];
    };
    wording.empty = "the files of " + Printable(folder);
    const std::size_t modified = input.notes.size() - std::min(births, input.notes.size());
    wording.tail = "; from the birth times of the files";
    if (modified > 0)
        wording.tail += " (the times they were last modified for " + std::to_string(modified) +
                        ", whose birth time the file system does not keep)";
    if (skipped > 0)
        wording.tail += "; skipped " + std::to_string(skipped) +
                        (skipped == 1 ? " file that names" : " files that name") + " no note";
    wording.detail = [&file_of](std::size_t note) {
        const cli::FileTime& f = file_of(note);
        return std::string(f.birth ? "birth time of " : "last modified, ") + QuotedId(f.name);
    };
    return SetNotes(paths, create, dry_run, input, problems, wording, written);
}

// Output that cannot be written (a full disk, a closed pipe) is a failure,
// not a success that printed nothing; and what was written all the same is
// said, since the output that would have said it is lost.
void CheckOutput(const std::string& written) {
    if (const auto failure = Out().Flush()) {
        const std::string message = "cannot write the output: " + *failure;
        throw Error(written.empty() ? message : written + ", but " + message);
    }
}

// Messages quote the command line and the files: shown escaped, line by
// line, whatever layer wrote them. What is escaped already stays as it is.
void PrintEscaped(cli::Output& to, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) to << Printable(line) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    LoadSystemLibrariesOnly();
#endif
    CLI::App app{"Sets and reads the creation times of notes in notes.pnid.", "brimtick-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "brimtick-cli " BRIMTICK_VERSION);
    std::string dir, id, source, output, delimiter, folder;
    std::vector<std::string> set_words;
    bool create = false, dry_run = false, csv = false;
    const char* dir_help = "the folder of notes.pnid (default: the current folder)";
    std::vector<CLI::Option*> dir_options;

    auto* set = app.add_subcommand(
        "set", "Set a note's creation date and time: set [ID] DATETIME, the date in quotes");
    dir_options.push_back(set->add_option("--dir", dir, dir_help));
    auto* id_option = set->add_option(
        "--id", id,
        "the note's ID, as a word before DATETIME gives it too; without an ID, the time "
        "goes to creations.pn");
    set->add_flag("--create", create, "add the note's section when notes.pnid has none");
    // One list, so that a date the shell split in two is seen and explained.
    set->add_option(
           "[ID] DATETIME", set_words,
           "the note's ID (optional), then the date and time: " + std::string(kDateTimeForm) +
               ", with T or a space between date and time, " + "and .mmm (milliseconds) if wanted")
        ->type_name("")
        ->required();

    auto* get = app.add_subcommand("get", "Print a note's creation date and time");
    dir_options.push_back(get->add_option("--dir", dir, dir_help));
    get->add_option("ID", id, "the note's ID")->required();

    auto* list =
        app.add_subcommand("list",
                           "List every note with its creation time, or none or damaged, one "
                           "ID<tab>DATETIME a line: a backup that import restores");
    dir_options.push_back(list->add_option("--dir", dir, dir_help));
    list->add_flag("--csv", csv,
                   "ID,DATETIME lines instead; an ID with a comma, quote, backslash or control "
                   "character is in double quotes");
    list->add_option("--output", output,
                     "write the listing into FILE, in UTF-8 whatever the shell does with >")
        ->type_name("FILE");

    auto* import = app.add_subcommand("import",
                                      "Set many notes in one write from lines of ID,DATETIME or "
                                      "ID<tab>DATETIME, such as list writes");
    dir_options.push_back(import->add_option("--dir", dir, dir_help));
    import->add_flag("--create", create, "add sections for notes that notes.pnid does not have");
    import->add_flag("--dry-run", dry_run, "print what would change and write nothing");
    // "tab" for the one separator a shell makes hard to type.
    const auto separator = [](std::string value) {
        if (value == "tab" || value == "\\t") value = "\t";
        if (value != "," && value != ";" && value != "\t")
            throw CLI::ValidationError("the separator is , ; or tab, not " + QuotedId(value));
        return value;
    };
    import
        ->add_option("--delimiter", delimiter,
                     "the separator of ID and DATETIME: , ; or tab (default: a tab or a comma, "
                     "or ; when the first line of data has it)")
        ->type_name("SEP")
        ->transform(separator, "");
    import
        ->add_option("FILE", source, "what list wrote, or any such CSV file; - for standard input")
        ->required();

    auto* from_files = app.add_subcommand(
        "from-files",
        "Set each note's creation time from its own file in FOLDER, whose name without its "
        "extension is the note's ID: the file's birth time, or where the file system keeps none, "
        "the time it was last modified");
    dir_options.push_back(from_files->add_option("--dir", dir, dir_help));
    from_files->add_flag("--create", create,
                         "add sections for files that name no note; without it they are listed "
                         "and skipped");
    from_files->add_flag("--dry-run", dry_run,
                         "print each note's time now, the time it would get and the file's time "
                         "it is, and write nothing");
    from_files->add_option("FOLDER", folder, "the folder of the notes' own files")->required();
#ifndef _WIN32
    // Windows' own code page is the system's; under Wine it is the locale's.
    unsigned codepage = 0;
    for (CLI::App* command : {set, get, list, import, from_files})
        command->add_option("--codepage", codepage,
                            "the ANSI code page of an 8-bit notes.pnid, as Wine takes it from the "
                            "locale (e.g. 1252, 1251, 1254, 932)");
#endif

    // After the commands, which would each repeat it in their own help.
    app.footer(std::string("Back up every note's creation time, and restore it, in the folder of "
                           "notes.pnid:\n"
                           "  brimtick-cli list --output backup.csv\n"
                           "  brimtick-cli import backup.csv\n"
                           "list writes one note a line, ID<tab>DATETIME (with --csv, "
                           "ID,DATETIME); import reads\n"
                           "either, or ID;DATETIME as spreadsheets save it, in UTF-8 or in UTF-16 "
                           "as Windows\nPowerShell's > saves it, milliseconds included. It skips "
                           "notes listed as ") +
               cli::kNoDate + " or " + cli::kDamagedDate +
               ",\na first line of column names, blank lines and lines that start with #.\n"
               "Dates are " +
               kDateTimeForm + " or " + kDateTimeMillisecondsForm + ", years " +
               std::to_string(kFirstYear) + " to " + std::to_string(kLastYear) + ".\n");

    // Every message of the parser as one line in the program's own form, and
    // lower case as the others ("The following argument..."; "DATETIME" stays).
    const auto parse_failure = [](const CLI::App*, const CLI::Error& e) {
        std::string what = e.what();
        if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
            std::islower(static_cast<unsigned char>(what[1])))
            what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
        return "brimtick-cli: " + what + "; see brimtick-cli --help\n";
    };
    app.failure_message(parse_failure);
    std::vector<std::string> names;
    for (CLI::App* command : app.get_subcommands({})) {
        command->failure_message(parse_failure);
        names.push_back(command->get_name());
    }

    RemoveTemporaryFilesOnSignals();
    try {
        std::vector<std::string> args;  // in reverse order, as CLI11 takes them
#ifdef _WIN32
        // The arguments as typed, whatever the code page: UTF-16 from the
        // system, UTF-8 from here on.
        (void)argc;
        (void)argv;
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        for (int i = count - 1; i > 0; --i)
            args.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
        LocalFree(wide);
#else
        for (int i = argc - 1; i > 0; --i) args.push_back(argv[i]);
#endif
        // The parser would answer a mistyped command with "a subcommand is
        // required", which names neither the word nor the choices.
        std::string commands;
        for (const std::string& name : names) commands += (commands.empty() ? "" : ", ") + name;
        if (args.empty())
            throw UsageError("a command is needed: " + commands + "; see brimtick-cli --help");
        if (args.back().starts_with("-") && args.back() != "-h" && args.back() != "--help" &&
            args.back() != "--version")
            throw UsageError(QuotedId(args.back()) +
                             " is not an option of brimtick-cli; the commands are " + commands);
        if (!args.back().starts_with("-") &&
            std::find(names.begin(), names.end(), args.back()) == names.end())
            throw UsageError("there is no command " + QuotedId(args.back()) +
                             "; the commands are " + commands);
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int code = app.exit(e, out, err);
        Out() << out.str();
        PrintEscaped(Err(), err.str());
        if (code != 0) return 2;
        if (const auto failure = Out().Flush()) {
            Err() << "brimtick-cli: cannot write the output: " << *failure << '\n';
            return 1;
        }
        return 0;
    } catch (const UsageError& e) {
        PrintEscaped(Err(), std::string("brimtick-cli: ") + e.what());
        return 2;
    }
    std::string written;
    bool writes = false;
    try {
        int code = 2;
        writes = *set || *import;
        const bool dir_given = std::any_of(dir_options.begin(), dir_options.end(),
                                           [](const CLI::Option* o) { return o->count() > 0; });
        const NotePaths paths = PathsIn(dir, dir_given);
#ifndef _WIN32
        if (codepage != 0) UseCodePage(codepage);
#endif
        if (*set) {
            bool has_id = id_option->count() > 0;
            const std::string datetime = SetArguments(set_words, id, has_id);
            code = Set(paths, id, has_id, create, datetime, written);
        }
        if (*get) code = Get(paths, id);
        if (*list) code = List(paths, csv, output);
        if (*import) code = Import(paths, create, dry_run, source, delimiter, written);
        if (*from_files) code = FromFiles(paths, create, dry_run, folder, written);
        CheckOutput(written);
        return code;
    } catch (const UsageError& e) {
        PrintEscaped(Err(), std::string("brimtick-cli: ") +
                                (writes ? NothingWritten(e.what()) : std::string(e.what())));
        return 2;
    } catch (const WriteError& e) {
        PrintEscaped(Err(), std::string("brimtick-cli: ") + e.what());
        return 1;
    } catch (const Error& e) {
        const bool refused = writes && written.empty();
        PrintEscaped(Err(), std::string("brimtick-cli: ") +
                                (refused ? NothingWritten(e.what()) : std::string(e.what())));
        return 1;
    } catch (const std::bad_alloc&) {
        // Where the writer does not name what is too large: a last line.
        const std::string message = "brimtick-cli: not enough memory";
        Err() << (writes && written.empty() ? NothingWritten(message) : message) << '\n';
        return 1;
    }
    return 2;
}
