/*
 * Checks how the paths of the two note files are derived, how one creation value is put into a
 * note's section or the side file, and how notes are listed and suggested. The write tests follow
 * one path: put known bytes in a temporary folder, call the writer, then compare the whole file
 * and any error text. The import is held against the general write instead of fixed results, so
 * the tests with literal contents anchor both. Two settings are shared by the tests: the code
 * page, set to 1252 before any test runs, and the piece size behind PieceBytes(), which a test
 * that changes it has to put back.
 */
#include "creation_writer.h"

#include <gtest/gtest.h>

#include "code_page.h"
#include "creation_import.h"
#include "error.h"
#include "note_ids.h"
#include "profile_pieces.h"
#include "support.h"

namespace brimtick {
namespace {

// Names outside ASCII in 8-bit text are read in code page 1252 here, whatever
// the locale of the run (on Windows the system's: see tests/CMakeLists.txt).
[[maybe_unused]] const bool kLatin1 = (UseCodePage(1252), true);

using namespace std::string_literals;
using test::Slurp;
using test::Spit;
using test::TempDir;

// The directory keeps its last separator, so SetupPaths can append the file names directly.
// "x.exe" has no directory part and gives the relative "creations.pn".
TEST(SetupPaths, CutsAfterTheLastSeparator) {
    // One path component of 3000 letters, far beyond the 255 bytes that Linux file systems
    // commonly allow for a name, so the split cannot depend on a buffer of the usual path length.
    const std::string long_dir = "/" + std::string(3000, 'd') + "/";
    struct Case {
        std::string exe;
        // The separators are passed in rather than taken from the platform, so the Windows rules
        // are tested on Linux and the other way round.
        std::string_view separators;
        std::string dir;
    };
    const Case cases[] = {
        {"C:\\Tools\\x.exe", kWindowsSeparators, "C:\\Tools\\"},
        {"C:x.exe", kWindowsSeparators, "C:"},
        {"D:\\mixed/dirs\\x.exe", kWindowsSeparators, "D:\\mixed/dirs\\"},
        {"x.exe", kWindowsSeparators, ""},
        {"/opt/brimtick/bin/brimtick", kPosixSeparators, "/opt/brimtick/bin/"},
        // On Linux a colon or a backslash is part of a name, not a separator.
        {"/home/me/notes:2010/brim\\tick:1", kPosixSeparators, "/home/me/notes:2010/"},
        {"brimtick", kPosixSeparators, ""},
        {long_dir + "brimtick", kPosixSeparators, long_dir},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryPart(c.exe, c.separators), c.dir) << c.exe;
        const NotePaths paths = SetupPaths(c.exe, c.separators);
        // Nothing is added between directory and name: "C:" gives "C:creations.pn", which Windows
        // reads relative to the current folder of that drive.
        EXPECT_EQ(paths.CreationsFilePath, c.dir + "creations.pn");
        EXPECT_EQ(paths.NotesFilePath, c.dir + "notes.pnid");
    }
}

#ifndef _WIN32
TEST(ExecutablePath, IsTheRunningProgramsOwnFile) {
    const std::string path = ExecutablePath();
    // canonical() resolves the /proc/self/exe link, so the path under test must be absolute and
    // free of symbolic links as well.
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    // Ties the result to the file name of the test binary: renaming the build target breaks this
    // check.
    EXPECT_TRUE(path.ends_with("/creation_writer_test")) << path;
}
#endif

TEST(PathsInFolder, AddsASeparatorOnlyWhereNoneEnds) {
    // The first character of the platform's own separator set is the one that PathsInFolder is
    // expected to add, so the expectations are built from it and not written out.
    const std::string sep(1, kPathSeparators.front());
    EXPECT_EQ(PathsInFolder("notes").NotesFilePath, "notes" + sep + "notes.pnid");
    EXPECT_EQ(PathsInFolder("notes" + sep).CreationsFilePath, "notes" + sep + "creations.pn");
    // UTF-8 stays UTF-8 on every platform.
    EXPECT_EQ(PathsInFolder("J\xC3\xB6rg").NotesFilePath, "J\xC3\xB6rg" + sep + "notes.pnid");
}

// The folder that the writer locks and writes its temporary file in: a root
// or a drive keeps its separator, since without it it names another folder.
TEST(FolderOfPath, KeepsTheRootAndTheDrive) {
    struct Case {
        std::string path;
        std::string_view separators;
        std::string folder;
    };
    // A run of separators is dropped as a whole, so "me//notes.pnid" gives "me", but the root
    // survives: "//notes.pnid" gives "/". A bare file name gives ".", where DirectoryPart gives an
    // empty string, because this result has to name a folder by itself.
    const Case cases[] = {
        {"C:\\Tools\\notes.pnid", kWindowsSeparators, "C:\\Tools"},
        {"C:\\notes.pnid", kWindowsSeparators, "C:\\"},
        {"C:notes.pnid", kWindowsSeparators, "C:"},
        {"\\\\server\\share\\notes.pnid", kWindowsSeparators, "\\\\server\\share"},
        {"D:/mixed\\dirs/notes.pnid", kWindowsSeparators, "D:/mixed\\dirs"},
        {"notes.pnid", kWindowsSeparators, "."},
        {"/home/me/notes.pnid", kPosixSeparators, "/home/me"},
        {"/notes.pnid", kPosixSeparators, "/"},
        {"notes.pnid", kPosixSeparators, "."},
        {"me//notes.pnid", kPosixSeparators, "me"},
        {"//notes.pnid", kPosixSeparators, "/"},
        // On Linux a colon is part of a name: "a:/" is no drive's root.
        {"/a:/notes.pnid", kPosixSeparators, "/a:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderOfPath<char>(c.path, c.separators), c.folder) << c.path;
}

// The separator added is the first of the set, a backslash for Windows and "/" for POSIX. "C:"
// gets none, since the colon counts as a separator in the Windows set, while "d\" does get one
// under POSIX, where a backslash is an ordinary character.
TEST(JoinPath, AddsTheFirstSeparatorOnlyWhereNoneEnds) {
    EXPECT_EQ(JoinPath<char>("C:", "n", kWindowsSeparators), "C:n");
    EXPECT_EQ(JoinPath<char>("C:\\d", "n", kWindowsSeparators), "C:\\d\\n");
    EXPECT_EQ(JoinPath<char>("C:/d/", "n", kWindowsSeparators), "C:/d/n");
    EXPECT_EQ(JoinPath<char>("/d", "n", kPosixSeparators), "/d/n");
    EXPECT_EQ(JoinPath<char>("d\\", "n", kPosixSeparators), "d\\/n");
    // An empty folder adds nothing: a separator here would turn the relative "n" into "/n" in the
    // root.
    EXPECT_EQ(JoinPath<char>("", "n", kPosixSeparators), "n");
}

TEST(FolderShown, IsTheFolderWithoutItsLastSeparator) {
    EXPECT_EQ(FolderShown("/x/y/notes.pnid"), "/x/y");
    EXPECT_EQ(FolderShown("/notes.pnid"), "/");
    EXPECT_EQ(FolderShown("notes.pnid"), ".");
}

// The two ways a note ID finds nothing, as values; a note of another case is found.
TEST(AbsenceOf, TellsAMissingFileFromAMissingNote) {
    const std::string file = "[Shopping]\r\ntitle=x\r\n";
    // AbsenceOf takes the contents of the file, not its path. std::nullopt stands for a file that
    // is not there, while the empty string below is a file that exists and has no sections. An
    // empty result means that the note was found.
    EXPECT_EQ(AbsenceOf(std::nullopt, "shopping"), NoteAbsence::kNoNotesFile);
    EXPECT_EQ(AbsenceOf(file, "ideas"), NoteAbsence::kNoSuchNote);
    EXPECT_EQ(AbsenceOf(file, "shopping"), std::nullopt);
    EXPECT_EQ(AbsenceOf(std::string(), "shopping"), NoteAbsence::kNoSuchNote);
}

TEST(ChooseTarget, FollowsTheNoteId) {
    const NotePaths paths{"/d/creations.pn", "/d/notes.pnid"};
    const std::string key = "2010.06.15_12-30-00_creation";
    // Without a note ID the time key names the entry inside the section "Creations". With one, the
    // ID is the section and the entry is plain "creation", so the time key is not used.
    EXPECT_EQ(ChooseTarget(paths, key, ""), (WriteTarget{"/d/creations.pn", "Creations", key}));
    EXPECT_EQ(ChooseTarget(paths, key, "abc"), (WriteTarget{"/d/notes.pnid", "abc", "creation"}));
    // Only an empty ID selects the side file. A single blank still counts as an ID and is passed
    // on untrimmed.
    EXPECT_EQ(ChooseTarget(paths, key, " "), (WriteTarget{"/d/notes.pnid", " ", "creation"}));
}

// The fields are year, month, day of the week counted from Sunday as 0, day, hour, minute, second
// and millisecond. 15 June 2010 was a Tuesday, hence the 2.
const CreationRecord kRecord{2010, 6, 2, 15, 12, 30, 0, 500};
// kRecord as the file holds it: eight 16-bit fields in hex, low byte first, then one byte with the
// low eight bits of the sum of the sixteen before. 2010 is 0x07DA and gives DA07, 500 is 0x01F4
// and gives F401, and the bytes add up to 535, or 0x217, which gives the final 17. A change to
// kRecord needs a new value here.
const std::string kValue = "DA07060002000F000C001E000000F40117";
// The same moment as in kRecord, without the day of the week and the milliseconds.
const std::string kKey = "2010.06.15_12-30-00_creation";

TEST(WriteCreation, GoesToTheNoteOrTheSideFileAndReplacesItsValue) {
    TempDir dir;
    const NotePaths paths = SetupPaths(dir / "brimtick");
    Spit(paths.NotesFilePath, "[note1]\r\ntitle=Shopping\r\n");
    WriteCreation(paths, kRecord, kKey, "note1");
    // The second, identical write must replace the value: the comparison below is of the whole
    // file and allows one "creation" line only.
    WriteCreation(paths, kRecord, kKey, "note1");
    EXPECT_EQ(Slurp(paths.NotesFilePath),
              "[note1]\r\ntitle=Shopping\r\ncreation=" + kValue + "\r\n");
    // A write to a note leaves the side file uncreated. The next call is the one that has to
    // create it, section header included.
    EXPECT_FALSE(std::filesystem::exists(paths.CreationsFilePath));

    WriteCreation(paths, kRecord, kKey, "");
    WriteCreation(paths, {2011, 1, 6, 1, 0, 0, 0, 0}, "2011.01.01_00-00-00_creation", "");
    // Repeats the first key when another one already follows it, so the value has to be replaced
    // where it stands. Appending it again would change both the order and the number of lines.
    WriteCreation(paths, kRecord, kKey, "");
    EXPECT_EQ(Slurp(paths.CreationsFilePath),
              "[Creations]\r\n" + kKey + "=" + kValue +
                  "\r\n2011.01.01_00-00-00_creation=DB070100060001000000000000000000EA\r\n");
}

TEST(WriteCreation, RefusesAnIdThatWouldBreakTheFileAndWritesNothing) {
    TempDir dir;
    const NotePaths paths = SetupPaths(dir / "brimtick");
    const std::string before = "[a]\r\n";
    Spit(paths.NotesFilePath, before);
    // Messages are compared in full, which also shows that control characters in an ID are spelled
    // as escapes. The ID with a NUL needs its length of 3 given, since a plain literal would end
    // after "a".
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\n[b", "the note ID \"a\\r\\n[b\" cannot be used: it contains a line break"},
        {"a\nb", "the note ID \"a\\nb\" cannot be used: it contains a line break"},
        {std::string("a\0b", 3),
         "the note ID \"a\\0b\" cannot be used: it contains a NUL character"},
        {"a]b", "the note ID \"a]b\" cannot be used: it contains \"]\", which ends a section name"},
        {"日本",
         "\"日本\" has characters that code page 1252 does not have, which Windows would write "
         "as \"?\""},
        // Windows looks for "\ta", which it never finds; Wine finds [a].
        {"\ta",
         "the note ID \"\\ta\" cannot be used: it starts or ends with a tab or a control "
         "character, which Windows keeps in the name it looks for and Wine drops"},
        {" a\v ",
         "the note ID \" a\\v \" cannot be used: it starts or ends with a tab or a control "
         "character, which Windows keeps in the name it looks for and Wine drops"},
    };
    for (const auto& [id, message] : cases) {
        try {
            WriteCreation(paths, kRecord, kKey, id);
            // Reached only if the write returned without an error; otherwise an accepted ID would
            // go unreported at this point.
            ADD_FAILURE() << "no error for " << id;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // One check after the loop is enough, because all the cases share the file and none of them
    // may have changed it.
    EXPECT_EQ(Slurp(paths.NotesFilePath), before);
}

TEST(WriteNoteCreations, NamesEveryIdTheFileCannotHoldAndWritesNothing) {
    TempDir dir;
    const NotePaths paths = SetupPaths(dir / "brimtick");
    const std::string before = "[a]\r\n[b]\r\n";
    Spit(paths.NotesFilePath, before);
    // Set by the callback that WriteNoteCreations hands the notes to before it writes. It must
    // stay false, because bad IDs have to be refused before that callback runs.
    bool checked = false;
    try {
        WriteNoteCreations(paths.NotesFilePath, {{"日本", kRecord}, {"a", kRecord}, {"Ā", kRecord}},
                           [&](const auto&) { checked = true; });
        ADD_FAILURE() << "no error";
    } catch (const NoteIdError& e) {
        const std::string outside =
            " has characters that code page 1252 does not have, which Windows would write as "
            "\"?\"";
        // An ASSERT and not an EXPECT: the lines below index the list, and a shorter one would be
        // read past its end. There is one entry for each note, in the order given, and it is empty
        // where the ID is fine.
        ASSERT_EQ(e.problems.size(), 3u);
        EXPECT_EQ(e.problems[0], "\"日本\"" + outside);
        EXPECT_EQ(e.problems[1], std::nullopt);
        EXPECT_EQ(e.problems[2], "\"Ā\"" + outside);
        EXPECT_EQ(e.what(), *e.problems[0]);
    }
    EXPECT_FALSE(checked) << "the check sees only IDs the file can hold";
    EXPECT_EQ(Slurp(paths.NotesFilePath), before);
    // The same IDs in a UTF-16LE file are fine.
    EXPECT_EQ(NoteIdProblems("\xFF\xFE", {"日本", "a", "Ā"}),
              (std::vector<std::optional<std::string>>(3)));
}

// An import writes, finds and refuses exactly what the general write of the
// same notes does, whatever the file holds: the two are compared, file by file.
TEST(ImportNoteCreations, WritesAndRefusesAsWriteNoteCreations) {
    // Differs from kRecord, and the notes below alternate between the two, so a value that lands
    // in the wrong note shows up in the file.
    const CreationRecord other{2011, 1, 6, 3, 4, 5, 6, 7};
    std::string many, many_ids_file;
    std::vector<std::string> many_ids;
    // Sections m0 to m1499, every third with a value, are matched with the IDs m0, m2 up to m2998.
    // So 750 IDs name a section that is there, 250 of which already hold a value, and the other
    // 750 have to be added.
    for (int i = 0; i < 1500; ++i) {
        many += "[m" + std::to_string(i) + "]\r\ntitle=x\r\n";
        if (i % 3 == 0) many += "creation=" + kValue + "\r\n";
        many_ids.push_back("m" + std::to_string(i * 2));
    }
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> ids;
    };
    // The s suffix keeps the NUL bytes of the UTF-16 texts, where a plain literal would be cut at
    // the first one. The literals with "\xFC" and "\xDC" are split because a hex escape swallows
    // any hex digits after it, and "b" and "e" are such digits.
    const std::vector<Case> cases = {
        {"keys, a section without one, new notes",
         "[a]\r\ncreation=old\r\n[b]\r\nx=1\r\n",
         {"a", "b", "c", "d"}},
        {"no line break at the end", "[a]\r\nx=1", {"a", "new"}},
        {"a key with no =", "[a]\ncreation\n[b]\ncreation =  v \n", {"a", "b"}},
        {"case and blanks, first spelling kept", "[A]\r\nCREATION=1\r\n", {" a", "A ", "Zz", "zZ"}},
        {"only the first section and key of a name",
         "[a]\r\ncreation=1\r\ncreation=2\r\n[a]\r\ncreation=3\r\n",
         {"a"}},
        {"keys after the value, comments, blank lines",
         "[a]\r\n; c\r\n\r\nx=1\r\ny=2\r\n\r\n[b]\r\n",
         {"a", "b"}},
        {"LF and CR line ends", "[a]\rx=1\r[b]\nx=2\n", {"a", "b", "c"}},
        {"an empty file", "", {"a", "b"}},
        {"a UTF-8 mark", "\xEF\xBB\xBF[a]\r\ncreation=1\r\n", {"a", "b"}},
        {"a header with a second ]", "[a]]\r\ncreation=1\r\n[b]\r\n", {"a", "b"}},
        {"a header without ]", "[a\r\ncreation=1\r\n[b]\r\n", {"a", "b"}},
        {"a form feed", "[a]\r\n\fcreation=1\r\n", {"a"}},
        {"UTF-16LE", "\xFF\xFE[\0a\0]\0\r\0\n\0"s, {"a", "b"}},
        {"UTF-16 big-endian", "\xFE\xFF\0[\0a\0]"s, {"a"}},
        {"IDs an 8-bit file cannot hold", "[a]\r\n", {"a", "日本", "Ā"}},
        {"IDs in the code page",
         "[a]\r\n[\xFC"
         "berweisung]\r\ncreation=1\r\n",
         {"a", "überweisung", "Grüße", "b"}},
        {"an ID Wine finds elsewhere",
         "[\xDC"
         "b]\r\n[\xFC"
         "b]\r\n",
         {"a", "üb"}},
        {"an ID that breaks the file", "[a]\r\n", {"a", "x]y"}},
        {"an empty ID", "[a]\r\n", {"a", ""}},
        {"many notes, in batches", many, many_ids},
        // Streamed whatever the code page: sections end in later pieces.
        {"many notes in UTF-16LE",
         [&many] {
             std::string wide = "\xFF\xFE";
             // Adding a zero high byte gives correct UTF-16LE only because the text in many is all
             // ASCII.
             for (const char c : many) wide += {c, '\0'};
             return wide;
         }(),
         many_ids},
    };
    // Small pieces too, so that sections span them and end in later ones.
    const std::size_t was = PieceBytes();
    // Runs every case twice, with the piece size found at the start and with 23 bytes. The first
    // 23 bytes of the first case end between the CR and the LF after "[b]", so even a line break
    // can be split.
    for (const auto& [c, piece] : [&] {
             std::vector<std::pair<Case, std::size_t>> runs;
             for (const auto& c : cases) {
                 runs.emplace_back(c, was);
                 runs.emplace_back(c, std::size_t{23});
             }
             return runs;
         }()) {
        SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
        PieceBytes() = piece;
        TempDir general_dir, import_dir;
        // Both files have the same name in folders of their own, so that an error text that
        // mentions the file name can be compared as it is.
        const std::string general = general_dir / "notes.pnid", import = import_dir / "notes.pnid";
        Spit(general, c.file);
        Spit(import, c.file);
        std::vector<NoteCreation> notes;
        std::vector<NoteCreationRef> refs;
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            notes.push_back({c.ids[i], i % 2 == 0 ? kRecord : other});
        // Built once notes has stopped growing: a vector that reallocates moves its elements, and
        // anything still referring to them would be left dangling.
        for (const auto& note : notes) refs.push_back({note.note_id, note.record});
        std::vector<bool> expected_found;
        std::string expected_error;
        try {
            // The general write reports what each note holds now, the import only whether it holds
            // something, so the answers are reduced to yes or no before they are compared.
            WriteNoteCreations(general, notes, [&](const auto& now) {
                for (const auto& note : now) expected_found.push_back(note.has_value());
            });
        } catch (const Error& e) {
            expected_error = e.what();
        }
        std::vector<bool> found;
        std::string error;
        try {
            ImportNoteCreations(import, refs, [&](const std::vector<bool>& now) { found = now; });
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, expected_error);
        // The lists stay empty when a call fails before its callback, so this also checks that
        // both ways refuse at the same stage.
        EXPECT_EQ(found, expected_found);
        // Compared after a refusal too, so a partial write by just one of the two would be
        // noticed.
        EXPECT_EQ(Slurp(import), Slurp(general));
        // The dry runs' answers, from the bytes as they were.
        std::vector<bool> tried, expected_tried;
        std::string tried_error, expected_tried_error;
        try {
            // The dry runs get the original bytes from the case and not a path, since the files on
            // disk have been written by now.
            for (const auto& note : TryNoteCreations(c.file, notes))
                expected_tried.push_back(note.has_value());
        } catch (const Error& e) {
            expected_tried_error = e.what();
        }
        try {
            tried = TryImportNoteCreations(c.file, refs);
        } catch (const Error& e) {
            tried_error = e.what();
        }
        EXPECT_EQ(tried_error, expected_tried_error);
        EXPECT_EQ(tried, expected_tried);
    }
    // PieceBytes() hands out a reference to a shared setting, so without this line later tests
    // would run with pieces of 23 bytes.
    PieceBytes() = was;
}

TEST(VisitNotes, SeesTheFirstNoteOfEachName) {
    // Many names, each several times, so that the seen names collide and wrap.
    std::string file = "creation=none\r\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        // 3000 rounds over 700 names: n0 to n199 come five times and the rest four times. The
        // spelling goes by i, not n, so a name can return in another case: "[N0 ]" in round 0 is
        // "[ n0 ]" in round 700.
        const int n = i % 700;
        // The value "[x" puts a bracket inside a line, which must not be taken for the start of a
        // section.
        file += (i % 3 == 0 ? "[N" : "[ n") + std::to_string(n) + " ]\r\ntitle=[x\r\n";
        if (i < 700) {
            expected.push_back((i % 3 == 0 ? "N" : "n") + std::to_string(n));
            if (n % 2 == 0) file += "creation=" + kValue + "\r\n";
        } else {
            // Repeated sections carry a damaged value, so reading one of them in place of the
            // first would show in the state checked below.
            file += "creation=damaged\r\n";
        }
    }
    std::vector<std::string> ids;
    VisitNotes(file, [&](std::string_view id, const StoredCreation& creation) {
        // Drops the leading "N" or "n" to get the number back; only even numbers were given a
        // value.
        const bool even = std::stoi(std::string(id.substr(1))) % 2 == 0;
        EXPECT_EQ(creation.state,
                  even ? StoredCreation::State::kValid : StoredCreation::State::kMissing)
            << id;
        ids.emplace_back(id);
    });
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(ListNotes(file).size(), expected.size());
}

// An 8-bit file is listed a piece at a time while it is ASCII, and from its
// first other byte on in the code page: the notes before are listed once,
// the later ones as the reader sees them, wherever that byte falls.
TEST(VisitNotes, ReadsTheTextAfterItsFirstByteOutsideAsciiInTheCodePage) {
    std::string file = "[a]\r\ncreation=" + kValue + "\r\n[b]\r\ntitle=x\r\n[A]\r\ncreation=x\r\n";
    std::vector<std::string> expected = {"a valid", "b missing"};
    for (int i = 0; i < 20; ++i) {
        file += "[p" + std::to_string(i) + "]\r\n";
        expected.push_back("p" + std::to_string(i) + " missing");
    }
    // A note whose first line outside ASCII comes after its header.
    file += "[c]\r\n;" + std::string(100, 'x') + "\r\ntitle=\xE9\r\ncreation=" + kValue + "\r\n";
    // The header with E9 T C9 repeats the one before it in another case, which only matching by
    // the code page can tell. "[b]" repeats a note from the ASCII part, so the names seen there
    // must be remembered across the switch, while "B" with E9 is a new name.
    file += "[\xC9t\xE9]\r\ncreation=" + kValue + "\r\n[\xE9T\xC9]\r\n[b]\r\n[B\xE9]\r\n";
    // IDs are handed out in UTF-8 whatever the file uses: the byte C9 of code page 1252 comes back
    // as C3 89.
    expected.insert(expected.end(), {"c valid", "\xC3\x89t\xC3\xA9 valid", "B\xC3\xA9 missing"});
    const auto listed = [&] {
        std::vector<std::string> lines;
        MemorySource source(file);
        VisitNotes(source, [&](std::string_view id, const StoredCreation& creation) {
            lines.push_back(std::string(id) +
                            (creation.state == StoredCreation::State::kValid     ? " valid"
                             : creation.state == StoredCreation::State::kMissing ? " missing"
                                                                                 : " damaged"));
        });
        return lines;
    };
    const std::size_t was = PieceBytes();
    // Steps of 7 move the cuts through the text. The last sizes exceed the file, so the run with
    // everything in one piece is covered too.
    for (std::size_t bytes = 16; bytes <= file.size() + 16; bytes += 7) {
        PieceBytes() = bytes;
        EXPECT_EQ(listed(), expected) << "pieces of " << bytes;
    }
    PieceBytes() = was;
}

// Where the note's section or key would be another for Windows than for
// Wine, the message names the line and nothing is written.
TEST(WriteCreation, RefusesWhereTheReadersWouldLookInDifferentPlaces) {
    const auto utf16 = [](std::u16string_view text) {
        std::string out = "\xFF\xFE";
        // Low byte first, as the FF FE mark announces. Units are copied one by one, so surrogate
        // pairs would pass through unchanged.
        for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return out;
    };
    struct Case {
        std::string file;
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"[a\0x]\r\ncreation=OLD\r\n"s, "a",
         "notes.pnid line 1 (\"[a\\0x]\") is read differently by Windows and by Wine; nothing "
         "was written"},
        {"[a]\r\ncreation\0x=OLD\r\n"s, "A",
         "notes.pnid line 2 (\"creation\\0x=OLD\") is read differently by Windows and by Wine; "
         "nothing was written"},
        {"[a\r\ncreation=OLD\r\n", "a",
         "notes.pnid line 1 (\"[a\") is read differently by Windows and by Wine; nothing was "
         "written"},
        {utf16(u"[Überweisung]\r\ncreation=OLD\r\n"), "überweisung",
         "notes.pnid line 1 (\"[Überweisung]\") differs from \"überweisung\" only in the case "
         "of "
         "letters outside ASCII, which Windows and Wine match differently; nothing was "
         "written"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const NotePaths paths = SetupPaths(dir / "brimtick");
        Spit(paths.NotesFilePath, c.file);
        EXPECT_EQ(test::ErrorOf([&] { WriteCreation(paths, kRecord, kKey, c.id); }), c.message);
        EXPECT_EQ(Slurp(paths.NotesFilePath), c.file);
    }
}

}  // namespace
}  // namespace brimtick

namespace {

// The notes a reader finds: first of each name, the file's spelling, no
// comments or keys before the first section; UTF-16LE decoded.
TEST(NoteIds, AreTheSectionsAReaderFinds) {
    EXPECT_EQ(brimtick::NoteIds("; c\r\nk=v\r\n[Shopping]\r\na=b\r\n  [ ideas ]\r\n[SHOPPING]\r\n"),
              (std::vector<std::string>{"Shopping", "ideas"}));
    EXPECT_EQ(brimtick::NoteIds(""), std::vector<std::string>{});
    // The length is given because of the NUL bytes: 2 for the mark and 2 for each of the five
    // characters make 12.
    const std::string utf16("\xFF\xFE[\0n\0]\0\r\0\n\0", 12);
    EXPECT_EQ(brimtick::NoteIds(utf16), std::vector<std::string>{"n"});
}

TEST(ClosestNoteIds, NameWhatATypoMeant) {
    // Comparison ignores case but the result keeps the file's spelling, which is why "note2" gives
    // back "Note1".
    const std::vector<std::string> ids = {"shopping", "shipping", "ideas", "Note1", "note12", "x"};
    struct Case {
        const char* typed;
        std::vector<std::string> closest;
    };
    // One slip is a letter dropped, added or changed, or two neighbours swapped. "shopipng" is one
    // swap from "shopping", and a swap and a change from "shipping", which is still near enough.
    // An ID that names a note gives an empty list, although "shipping" is just one slip from
    // "shopping".
    const Case cases[] = {
        {"shoping", {"shopping", "shipping"}},    // a letter dropped; the next one two slips away
        {"shopipng", {"shopping", "shipping"}},   // two letters swapped
        {"SHOPPINGS", {"shopping", "shipping"}},  // case ignored, a letter added
        {"ideaz", {"ideas"}},                     // a letter changed
        {"note2", {"Note1", "note12"}},           // one slip each: in the file's order
        {"shopping", {}},                         // names a note: nothing to suggest
        {"Ideas", {}},                            // as the reader matches it
        {"groceries", {}},                        // nothing near
        {"y", {"x"}},                             // one slip is always allowed
        {"", {"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brimtick::ClosestNoteIds(ids, c.typed), c.closest) << c.typed;
    // The last argument caps the list: all four IDs are one slip from "a", and the first two in
    // the file's order are kept.
    EXPECT_EQ(brimtick::ClosestNoteIds({"a1", "a2", "a3", "a4"}, "a", 2),
              (std::vector<std::string>{"a1", "a2"}));
}

TEST(DidYouMean, QuotesEachId) {
    EXPECT_EQ(brimtick::DidYouMean({}), "");
    EXPECT_EQ(brimtick::DidYouMean({"shopping"}), "did you mean \"shopping\"?");
    // The line break in the second ID is shown as an escape, so the hint stays on one line.
    EXPECT_EQ(brimtick::DidYouMean({"a", "b\n"}), "did you mean \"a\" or \"b\\n\"?");
    EXPECT_EQ(brimtick::DidYouMean({"a", "b", "c"}), "did you mean \"a\", \"b\" or \"c\"?");
    // The hint brings its own leading blank and parentheses and is empty when nothing is near, so
    // a caller can append it to a message without a test.
    EXPECT_EQ(brimtick::NearestNotesHint("[shopping]\r\n[ideas]\r\n", "shoping"),
              " (did you mean \"shopping\"?)");
    EXPECT_EQ(brimtick::NearestNotesHint("[shopping]\r\n", "groceries"), "");
}

}  // namespace
