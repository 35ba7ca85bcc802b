// brimtick-cli: the window's Set for scripts and whole collections of notes.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "creation_record.h"
#include "creation_writer.h"
#include "error.h"
#include "profile_file.h"
#include "profile_text.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "utf.h"
#endif

namespace {

using namespace brimtick;

// A malformed command line, as opposed to a failure of the work itself.
struct UsageError : Error {
    using Error::Error;
};

NotePaths PathsIn(const std::string& dir) {
    return dir.empty() ? SetupPaths(ExecutablePath()) : PathsInFolder(dir);
}

DateTimeFields ParseFields(const std::string& text) {
    try {
        return ParseDateTime(text);
    } catch (const Error& e) {
        throw UsageError(e.what());
    }
}

std::string MissingNote(const std::string& id) {
    return "no note " + Printable(id) + " in " + kNotesFileName + "; use --create to add it";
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

std::string ReadNotes(const NotePaths& paths) {
    auto bytes = ReadFile(paths.NotesFilePath);
    if (!bytes)
        throw Error(std::string("cannot read ") + kNotesFileName + ": No such file or directory");
    return std::move(*bytes);
}

int Set(const std::string& dir, const std::string& id, bool has_id, bool create,
        const std::string& datetime) {
    const DateTimeFields fields = ParseFields(datetime);
    const CreationRecord record = BuildCreationRecord(fields);
    const NotePaths paths = PathsIn(dir);
    if (!has_id) {
        WriteCreation(paths, record, BuildCreationKey(fields), "");
    } else {
        if (id.empty()) throw UsageError("--id needs a note ID");
        WriteNoteCreations(paths.NotesFilePath, {{id, record}},
                           [&](const std::vector<ProfileLookup>& now) {
                               if (!create && !now[0].section_found) throw Error(MissingNote(id));
                           });
    }
    return 0;
}

int Get(const std::string& dir, const std::string& id) {
    CheckNoteId(id);
    const std::string file = ReadNotes(PathsIn(dir));
    const ProfileLookup now = LookUpProfileValues(file, {{id, kCreationKeyInNote, ""}})[0];
    if (!now.section_found) throw Error("no note " + id + " in " + kNotesFileName);
    const StoredCreation stored = DecodeCreation(now.value);
    if (stored.state == StoredCreation::State::kMissing)
        throw Error("note " + id + " has no creation time");
    if (stored.state == StoredCreation::State::kDamaged)
        throw Error("the creation time of note " + id + " is damaged: " + *now.value);
    std::cout << FormatDateTime(stored.record) << '\n';
    return 0;
}

int List(const std::string& dir) {
    const auto profile = ReadProfile(ReadNotes(PathsIn(dir)));
    for (const auto& section : profile) {
        // A later section of the same name is never read.
        if (FindSection(profile, section.name) != &section) continue;
        const std::string* value = FindValue(section, kCreationKeyInNote);
        std::cout << section.name << '\t'
                  << Describe(DecodeCreation(value ? std::optional(*value) : std::nullopt)) << '\n';
    }
    return 0;
}

struct ImportLine {
    int number;
    std::string id;
    std::string datetime;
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

std::string ReadInput(const std::string& source) {
    std::ostringstream text;
    if (source == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) throw Error("cannot read " + source + ": " + std::strerror(errno));
    text << in.rdbuf();
    return text.str();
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
        ImportLine line{number, {}, {}, {}};
        try {
            if (!SplitCsv(row, line.id, line.datetime)) throw Error("expected ID,DATETIME");
            if (line.id.empty()) throw Error("the note ID is empty");
            CheckNoteId(line.id);
            line.record = BuildCreationRecord(ParseDateTime(line.datetime));
        } catch (const Error& e) {
            problems[number] = e.what();
            continue;
        }
        const auto [it, added] = seen.emplace(NameKey(line.id), lines.size());
        if (!added) {
            const ImportLine& earlier = lines[it->second];
            // The same note twice is fine when both lines agree to the second.
            if (FormatDateTime(earlier.record).substr(0, 19) !=
                FormatDateTime(line.record).substr(0, 19))
                problems[number] = "note " + line.id + " is on line " +
                                   std::to_string(earlier.number) + " with another date and time";
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

int Import(const std::string& dir, bool create, bool dry_run, const std::string& source) {
    std::map<int, std::string> problems;  // by line number
    const std::vector<ImportLine> lines = ParseImport(ReadInput(source), problems);

    const NotePaths paths = PathsIn(dir);
    std::vector<NoteCreation> notes;
    for (const auto& line : lines) notes.push_back({line.id, line.record});
    // What the notes file says about each line: checked before anything is
    // written, and again under the lock against the file as it is then.
    const auto file_problems = [&](std::string_view file, std::vector<ProfileLookup>* found) {
        std::map<int, std::string> out;
        std::vector<ProfileEdit> lookups;
        std::vector<std::size_t> looked_up;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!IsUtf16Profile(file) && !IsAscii(lines[i].id)) {
                out[lines[i].number] = "\"" + lines[i].id +
                                       "\" has characters outside ASCII, which " + kNotesFileName +
                                       " (an 8-bit file) cannot hold faithfully";
            } else {
                lookups.push_back({lines[i].id, kCreationKeyInNote, ""});
                looked_up.push_back(i);
            }
        }
        const auto now = LookUpProfileValues(file, lookups);
        for (std::size_t k = 0; k < now.size(); ++k) {
            if (!create && !now[k].section_found)
                out[lines[looked_up[k]].number] = MissingNote(lines[looked_up[k]].id);
        }
        if (found != nullptr) *found = now;
        return out;
    };
    const std::string current = ReadFile(paths.NotesFilePath).value_or(std::string());
    std::vector<ProfileLookup> found;
    problems.merge(file_problems(current, &found));
    const auto report = [](const std::map<int, std::string>& all) {
        std::string text;
        for (const auto& [line, problem] : all)
            text += "line " + std::to_string(line) + ": " + problem + "\n";
        if (!text.empty()) text.pop_back();
        return text;
    };
    if (!problems.empty()) throw Error(report(problems) + "\nnothing was written");

    if (dry_run) {
        std::size_t added = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string old = found[i].section_found
                                        ? Describe(DecodeCreation(found[i].value))
                                        : (++added, "new note");
            std::cout << lines[i].id << '\t' << old << '\t'
                      << FormatDateTime(lines[i].record).substr(0, 19) << '\n';
        }
        std::cout << "would set " << lines.size() << " notes (" << added << " new) in "
                  << kNotesFileName << "; nothing was written\n";
        return 0;
    }
    WriteNoteCreations(paths.NotesFilePath, notes, [&](const std::vector<ProfileLookup>& now) {
        // The file may have changed since the first look.
        std::map<int, std::string> late;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!create && !now[i].section_found) late[lines[i].number] = MissingNote(lines[i].id);
        }
        if (!late.empty()) throw Error(report(late) + "\nnothing was written");
    });
    std::cout << "set " << lines.size() << " notes in " << kNotesFileName << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Sets and reads the creation times of notes in notes.pnid.", "brimtick-cli"};
    app.require_subcommand(1);
    std::string dir, id, datetime, source;
    bool create = false, dry_run = false;
    const char* dir_help = "the folder of notes.pnid (default: this program's folder)";

    auto* set =
        app.add_subcommand("set", "Set a note's creation date and time, as the window's Set does");
    set->add_option("--dir", dir, dir_help);
    auto* id_option =
        set->add_option("--id", id, "the note's ID; without it, the time goes to creations.pn");
    set->add_flag("--create", create, "add the note's section when notes.pnid has none");
    set->add_option("DATETIME", datetime, "YYYY-MM-DD HH:MM:SS (or with T between date and time)")
        ->required();

    auto* get = app.add_subcommand("get", "Print a note's creation date and time");
    get->add_option("--dir", dir, dir_help);
    get->add_option("ID", id, "the note's ID")->required();

    auto* list =
        app.add_subcommand("list", "List every note with its creation time, tab-separated");
    list->add_option("--dir", dir, dir_help);

    auto* import =
        app.add_subcommand("import", "Set many notes from lines of ID,DATETIME in one write");
    import->add_option("--dir", dir, dir_help);
    import->add_flag("--create", create, "add sections for notes that notes.pnid does not have");
    import->add_flag("--dry-run", dry_run, "print what would change and write nothing");
    import->add_option("FILE", source, "the CSV file, or - for standard input")->required();

    RemoveTemporaryFilesOnSignals();
    try {
#ifdef _WIN32
        // The arguments as typed, whatever the code page: UTF-16 from the
        // system, UTF-8 from here on; and UTF-8 out.
        (void)argc;
        (void)argv;
        SetConsoleOutputCP(CP_UTF8);
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        std::vector<std::string> args;
        for (int i = count - 1; i > 0; --i)
            args.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
        LocalFree(wide);
        app.parse(args);
#else
        app.parse(argc, argv);
#endif
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    try {
        if (*set) return Set(dir, id, id_option->count() > 0, create, datetime);
        if (*get) return Get(dir, id);
        if (*list) return List(dir);
        if (*import) return Import(dir, create, dry_run, source);
    } catch (const UsageError& e) {
        std::cerr << "brimtick-cli: " << e.what() << '\n';
        return 2;
    } catch (const Error& e) {
        std::cerr << "brimtick-cli: " << e.what() << '\n';
        return 1;
    }
    return 2;
}
