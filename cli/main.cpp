// brimtick-cli: the window's Set for scripts and whole collections of notes.

#include <CLI/CLI.hpp>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <system_error>

#include "brimtick_version.h"
#include "creation_writer.h"
#include "error.h"
#include "io.h"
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
    return here.native();
#endif
}

enum class Kind { kNothing, kFolder, kOther };

Kind KindOf(const std::string& utf8) {
#ifdef _WIN32
    const auto wide = Utf8ToUtf16(utf8);
    if (!wide) return Kind::kNothing;
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide->c_str()));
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

// An ID in a message, quoted as the writer's own messages quote it.
std::string Quoted(const std::string& id) { return "\"" + Printable(id) + "\""; }

// What the command line says of a note it cannot find; `can_create` for the
// commands that take --create, which would add it.
std::string Absent(NoteAbsence absence, const NotePaths& paths, const std::string& id,
                   bool can_create) {
    switch (absence) {
        case NoteAbsence::kNoNotesFile:
            return std::string("there is no ") + kNotesFileName + " in " +
                   Printable(FolderShown(paths.NotesFilePath)) +
                   (can_create ? "; use --create to make it" : "");
        case NoteAbsence::kNoSuchNote:
            break;
    }
    return "no note " + Quoted(id) + " in " + kNotesFileName +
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
            return "none";
        case StoredCreation::State::kDamaged:
            return "damaged";
        case StoredCreation::State::kValid:
            return FormatDateTime(stored.record);
    }
    return "";
}

// An ID as one field of a line: control characters escaped, and the
// backslash too, so that an escape cannot be mistaken for the text.
std::string Field(const std::string& id) {
    std::string out;
    for (char c : id) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return Printable(out);
}

// Says once, after a second, that the command waits for another writer of
// the folder: a silent wait looks like a hang.
EditOptions Waiting() {
    EditOptions options;
    options.lock_wait.waiting = [said = false](const std::string& folder,
                                               std::chrono::milliseconds waited) mutable {
        if (said || waited < std::chrono::seconds(1)) return;
        said = true;
        std::cerr << "brimtick-cli: waiting for another writer in " << folder << "..." << std::endl;
    };
    return options;
}

std::string ReadNotes(const NotePaths& paths) {
    auto bytes = ReadFile(paths.NotesFilePath, Waiting().lock_wait);
    if (!bytes) throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", false));
    return std::move(*bytes);
}

int Set(const NotePaths& paths, const std::string& id, bool has_id, bool create,
        const std::string& datetime) {
    const CreationRecord record = RecordOf(datetime);
    if (!has_id) {
        RefuseVirtualStoreCopy(paths.CreationsFilePath);
        WriteCreation(paths, record, BuildCreationKey(ParseDateTime(datetime)), "", Waiting());
        return 0;
    }
    if (id.empty()) throw UsageError("--id needs a note ID");
    if (!create && !NotesFileExists(paths.NotesFilePath, Waiting().lock_wait))
        throw Error(Absent(NoteAbsence::kNoNotesFile, paths, id, true));
    RefuseVirtualStoreCopy(paths.NotesFilePath);
    WriteNoteCreations(
        paths.NotesFilePath, {{id, record}},
        [&](const std::vector<std::optional<StoredCreation>>& now) {
            if (!create && !now[0]) throw Error(Absent(NoteAbsence::kNoSuchNote, paths, id, true));
        },
        Waiting());
    return 0;
}

int Get(const NotePaths& paths, const std::string& id) {
    CheckNoteId(id);
    // Throws what NoteIdProblem would say.
    const auto now = LookUpNotes(ReadNotes(paths), {id})[0];
    if (!now) throw Error(Absent(NoteAbsence::kNoSuchNote, paths, id, false));
    if (now->state == StoredCreation::State::kMissing)
        throw Error("note " + Quoted(id) + " has no creation time");
    if (now->state == StoredCreation::State::kDamaged)
        throw Error("the creation time of note " + Quoted(id) +
                    " is damaged: " + Printable(now->text));
    Out() << FormatDateTime(now->record) << '\n';
    return 0;
}

int List(const NotePaths& paths) {
    VisitNotes(ReadNotes(paths), [](std::string_view id, const StoredCreation& creation) {
        Out() << Field(std::string(id)) << '\t' << Describe(creation) << '\n';
    });
    return 0;
}

std::string Notes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " note" : " notes");
}

struct ImportLine {
    int number;
    std::string id;
    CreationRecord record;
};

// "ID,DATETIME"; the ID may be quoted as in CSV ("a,b" or "say ""hi""").
bool SplitCsv(const std::string& line, std::string& id, std::string& datetime) {
    std::size_t comma;
    if (!line.empty() && line.front() == '"') {
        id.clear();
        std::size_t i = 1;
        for (; i < line.size(); ++i) {
            if (line[i] != '"') {
                id += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                id += '"';
                ++i;
            } else {
                break;
            }
        }
        if (i + 1 >= line.size() || line[i + 1] != ',') return false;
        comma = i + 1;
    } else {
        // A date has no comma, so the last one ends the ID.
        comma = line.rfind(',');
        if (comma == std::string::npos) return false;
        id = line.substr(0, comma);
    }
    datetime = line.substr(comma + 1);
    datetime.erase(0, datetime.find_first_not_of(" \t"));
    datetime.erase(datetime.find_last_not_of(" \t") + 1);
    return true;
}

// The input's bytes, without the UTF-8 byte-order mark that many editors
// save CSV with: it is not part of the first ID.
std::string ReadCsv(const std::string& source) {
    std::string bytes;
    try {
        bytes = cli::ReadInput(source);
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + "; nothing was written");
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return bytes;
}

// The lines of an import, each checked on its own; what is wrong goes into
// `problems` by line number.
std::vector<ImportLine> ParseImport(const std::string& text, std::map<int, std::string>& problems) {
    std::vector<ImportLine> lines;
    std::map<std::string, std::size_t> seen;  // folded ID -> index into lines
    std::istringstream input(text);
    int number = 0;
    for (std::string row; std::getline(input, row);) {
        ++number;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        const auto first = row.find_first_not_of(" \t");
        if (first == std::string::npos || row[first] == '#') continue;
        ImportLine line{number, {}, {}};
        std::string datetime;
        try {
            if (!SplitCsv(row, line.id, datetime)) throw Error("expected ID,DATETIME");
            if (line.id.empty()) throw Error("the note ID is empty");
            CheckNoteId(line.id);
            line.record = BuildCreationRecord(ParseDateTime(datetime));
        } catch (const Error& e) {
            problems[number] = e.what();
            continue;
        }
        const auto [it, added] = seen.emplace(NoteIdKey(line.id), lines.size());
        if (!added) {
            const ImportLine& earlier = lines[it->second];
            // The same note twice is fine when both lines agree to the second.
            if (!SameDateTime(earlier.record, line.record))
                problems[number] = "note " + Quoted(line.id) + " is on line " +
                                   std::to_string(earlier.number) + " with another date and time";
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string Report(const std::map<int, std::string>& problems) {
    std::string text;
    for (const auto& [line, problem] : problems)
        text += "line " + std::to_string(line) + ": " + problem + "\n";
    return text + "nothing was written";
}

// `written` gets what was set, for a message should the output fail after.
int Import(const NotePaths& paths, bool create, bool dry_run, const std::string& source,
           std::string& written) {
    std::map<int, std::string> problems;  // by line number
    const std::vector<ImportLine> lines = ParseImport(ReadCsv(source), problems);
    if (lines.empty() && problems.empty()) {
        Out() << "nothing to import in " << (source == "-" ? "the input" : Printable(source))
              << "; nothing was written\n";
        return 0;
    }
    std::vector<std::string> ids;
    for (const auto& line : lines) ids.push_back(line.id);
    // Every line the notes file refuses, beside those refused on their own,
    // so that one run names them all. What the file holds for each line,
    // nullopt for those it cannot hold.
    const auto add_file_problems = [&](std::string_view file) {
        const auto id_problems = NoteIdProblems(file, ids);
        std::vector<std::string> usable;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (id_problems[i]) problems.emplace(lines[i].number, *id_problems[i]);
            if (!id_problems[i]) usable.push_back(ids[i]);
        }
        const auto looked_up = LookUpNotes(file, usable);
        std::vector<std::optional<StoredCreation>> found(lines.size());
        for (std::size_t i = 0, next = 0; i < lines.size(); ++i) {
            if (id_problems[i]) continue;
            found[i] = looked_up[next++];
            if (!create && !found[i])
                problems.emplace(lines[i].number,
                                 Absent(NoteAbsence::kNoSuchNote, paths, lines[i].id, true));
        }
        return found;
    };
    // What the notes file holds for each line: checked before anything is
    // written, and again under the lock against the file as it is then.
    const auto unknown = [&](const std::vector<std::optional<StoredCreation>>& now) {
        std::map<int, std::string> missing;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!create && !now[i])
                missing[lines[i].number] =
                    Absent(NoteAbsence::kNoSuchNote, paths, lines[i].id, true);
        }
        if (!missing.empty()) throw Error(Report(missing));
    };
    if (dry_run || !problems.empty()) {
        const std::optional<std::string> current =
            ReadFile(paths.NotesFilePath, Waiting().lock_wait);
        if (!create && !current) throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", true));
        const std::string_view file = current ? std::string_view(*current) : std::string_view();
        const auto found = add_file_problems(file);
        if (!problems.empty()) throw Error(Report(problems));
        RefuseVirtualStoreCopy(paths.NotesFilePath);
        std::size_t added = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string old = found[i] ? Describe(*found[i]) : (++added, "new note");
            const std::string to = FormatDateTime(lines[i].record);
            Out() << Field(lines[i].id) << '\t' << old << '\t' << to.substr(0, to.rfind('.'))
                  << '\n';
        }
        Out() << "would set " << Notes(lines.size()) << " (" << added << " new) in "
              << kNotesFileName << "; nothing was written\n";
        return 0;
    }
    // The file is read once, under the lock, for every check and the write.
    if (!create && !NotesFileExists(paths.NotesFilePath, Waiting().lock_wait))
        throw Error(Absent(NoteAbsence::kNoNotesFile, paths, "", true));
    RefuseVirtualStoreCopy(paths.NotesFilePath);
    std::vector<NoteCreation> notes;
    for (const auto& line : lines) notes.push_back({line.id, line.record});
    try {
        WriteNoteCreations(paths.NotesFilePath, notes, unknown, Waiting());
    } catch (const NoteIdError&) {
        // Nothing was written; the notes that are missing besides are
        // looked up again, outside the lock, only to be named.
        const auto current = ReadFile(paths.NotesFilePath, Waiting().lock_wait);
        const std::string_view file = current ? std::string_view(*current) : std::string_view();
        add_file_problems(file);
        throw Error(Report(problems));
    }
    written = "set " + Notes(lines.size()) + " in " + kNotesFileName;
    Out() << written << '\n';
    return 0;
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
    CLI::App app{"Sets and reads the creation times of notes in notes.pnid.", "brimtick-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "brimtick-cli " BRIMTICK_VERSION);
    std::string dir, id, datetime, source;
    bool create = false, dry_run = false;
    const char* dir_help = "the folder of notes.pnid (default: the current folder)";
    std::vector<CLI::Option*> dir_options;

    auto* set =
        app.add_subcommand("set", "Set a note's creation date and time, as the window's Set does");
    dir_options.push_back(set->add_option("--dir", dir, dir_help));
    auto* id_option =
        set->add_option("--id", id, "the note's ID; without it, the time goes to creations.pn");
    set->add_flag("--create", create, "add the note's section when notes.pnid has none");
    set->add_option("DATETIME", datetime, "YYYY-MM-DD HH:MM:SS (or with T between date and time)")
        ->required();

    auto* get = app.add_subcommand("get", "Print a note's creation date and time");
    dir_options.push_back(get->add_option("--dir", dir, dir_help));
    get->add_option("ID", id, "the note's ID")->required();

    auto* list =
        app.add_subcommand("list", "List every note with its creation time, tab-separated");
    dir_options.push_back(list->add_option("--dir", dir, dir_help));

    auto* import =
        app.add_subcommand("import", "Set many notes from lines of ID,DATETIME in one write");
    dir_options.push_back(import->add_option("--dir", dir, dir_help));
    import->add_flag("--create", create, "add sections for notes that notes.pnid does not have");
    import->add_flag("--dry-run", dry_run, "print what would change and write nothing");
    import->add_option("FILE", source, "the CSV file, or - for standard input")->required();

    // Every message of the parser as one line in the program's own form.
    const auto parse_failure = [](const CLI::App*, const CLI::Error& e) {
        return std::string("brimtick-cli: ") + e.what() + "; see brimtick-cli --help\n";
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
            throw UsageError(Quoted(args.back()) +
                             " is not an option of brimtick-cli; the commands are " + commands);
        if (!args.back().starts_with("-") &&
            std::find(names.begin(), names.end(), args.back()) == names.end())
            throw UsageError("there is no command " + Quoted(args.back()) + "; the commands are " +
                             commands);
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
    try {
        int code = 2;
        const bool dir_given = std::any_of(dir_options.begin(), dir_options.end(),
                                           [](const CLI::Option* o) { return o->count() > 0; });
        const NotePaths paths = PathsIn(dir, dir_given);
        if (*set) code = Set(paths, id, id_option->count() > 0, create, datetime);
        if (*get) code = Get(paths, id);
        if (*list) code = List(paths);
        if (*import) code = Import(paths, create, dry_run, source, written);
        CheckOutput(written);
        return code;
    } catch (const UsageError& e) {
        PrintEscaped(Err(), std::string("brimtick-cli: ") + e.what());
        return 2;
    } catch (const Error& e) {
        PrintEscaped(Err(), std::string("brimtick-cli: ") + e.what());
        return 1;
    }
    return 2;
}
