// A file read a piece at a time finds, writes and refuses exactly what the
// same bytes read whole do, wherever a piece ends.

#include "profile_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "creation_writer.h"
#include "file_system.h"
#include "new_content.h"
#include "profile_file.h"
#include "profile_lines.h"
#include "profile_read.h"
#include "profile_splice.h"
#include "support.h"

namespace brimtick {
namespace {

using test::Entries;
using test::ErrorOf;
using test::Slurp;
using test::Spit;
using test::TempDir;

// The pieces' size for one scope: small, so that they end at every place.
class PieceSize {
  public:
    explicit PieceSize(std::size_t bytes) : was_(PieceBytes()) { PieceBytes() = bytes; }
    ~PieceSize() { PieceBytes() = was_; }

  private:
    std::size_t was_;
};

std::string Utf16(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (const char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

struct Case {
    const char* name;
    std::string file;
    std::vector<ProfileEdit> edits;
};

std::vector<Case> Cases() {
    const std::string long_value(300, 'v');
    return {
        {"crlf_value_replaced",
         "[a]\r\nx=1\r\n[b]\r\ncreation=old\r\ny=2\r\n[c]\r\n",
         {{"b", "creation", "new"}}},
        {"cr_only_key_added", "[a]\rx=1\r[b]\ry=2\r\r[c]\rz=3", {{"B", "creation", "v"}}},
        {"lf_section_appended", "[a]\nx=1\n[b]\ny=2", {{"new", "creation", "v"}}},
        {"first_of_two_sections", "[n]\r\nk=1\r\n[other]\r\n[N]\r\nk=2\r\n", {{"n", "k", "3"}}},
        {"line_longer_than_a_piece",
         "[a]\r\nlong=" + long_value + "\r\n[b]\r\nk=1\r\n[c]\r\n",
         {{"b", "k", "2"}, {"c", "k", "3"}}},
        {"header_longer_than_a_piece",
         "[" + long_value + "]\r\nk=1\r\n[b]\r\n",
         {{long_value, "k", "2"}, {"b", "k", "1"}}},
        {"blanks_and_comments",
         "; c\r\n  [ a ]  \r\n\r\n  k = 1 \r\n;x\r\n[b]\r\n",
         {{"a", "k", "2"}, {"a", "j", "3"}}},
        {"utf8_mark", "\xEF\xBB\xBF[a]\r\nk=1\r\n", {{"a", "k", "2"}}},
        {"late_refusal_unclosed_header",
         "[a]\r\nk=1\r\n" + std::string(200, ';') + "\r\n[b]\r\n[x\r\n",
         {{"x", "creation", "v"}}},
        {"late_refusal_nul",
         "[a]\r\nk=1\r\n[b]\r\n" + std::string("[x\0y]\r\n", 7),
         {{"x", "creation", "v"}}},
        {"form_feed_that_changes_nothing", "[a]\r\nk=1\r\n\f\r\n[b]\r\n", {{"b", "k", "2"}}},
        {"no_line_break_at_all", "[a]", {{"a", "k", "1"}}},
        {"empty", "", {{"a", "k", "1"}}},
        {"utf16_surrogates_and_crlf",
         Utf16(u"[a]\r\nk=\U0001F600\U0001F600\r\n[\u00E9t\u00E9]\r\nk=1\r\n[b]\r\n"),
         {{"\xC3\xA9t\xC3\xA9", "k", "2"}, {"b", "k", "\xF0\x9F\x98\x80"}}},
        {"utf16_odd_final_byte", Utf16(u"[a]\r\nk=1\r\n[b]\r\n") + "\x41", {{"a", "k", "2"}}},
        // Windows finds the name in the first header, Wine in the last: the
        // text outside ASCII comes only after the section Windows finds.
        {"utf16_name_outside_ascii_found_before_such_text",
         Utf16(u"[key]\r\nk=1\r\n[a]\r\n[\u212Aey]\r\n"),
         {{"\u212Aey", "k", "2"}}},
        {"utf16_new_key_in_last_section", Utf16(u"[a]\rk=1\r[b]\ry=2"), {{"b", "k", "9"}}},
        // A section sought that spans pieces, its key added behind lines
        // that follow its last key, with much of the file after it.
        {"key_added_behind_a_long_tail",
         "[a]\r\nk=1\r\n[b]\r\nx=1\r\n;" + std::string(90, 'c') + "\r\n\r\n[c]\r\n" +
             std::string(120, ';') + "\r\n[d]\r\nk=4\r\n",
         {{"b", "k", "2"}, {"d", "k", "5"}, {"e", "k", "6"}}},
        {"readers_differ_after_the_note",
         "[b]\r\nk=1\r\n" + std::string(60, ';') + "\r\n[c]]\r\nk=1\r\n[c]\r\n",
         {{"b", "k", "2"}, {"c", "k", "3"}}},
        // The two readers find the same section, but Windows takes the
        // Kelvin sign for "k" and Wine does not: another key line, or, where
        // the key is added, another last key line (a form feed is a key line
        // to Windows, a blank one to Wine).
        {"readers_find_another_key",
         Utf16(u"[a]\r\n\u212A=1\r\nk=2\r\n[b]\r\n"),
         {{"a", "k", "3"}}},
        {"readers_add_the_key_behind_another_line",
         "[a]\r\nk=1\r\n\f\r\n[b]\r\nk=2\r\n",
         {{"a", "j", "3"}, {"b", "k", "4"}}},
        {"utf8_mark_note_first_then_more",
         "\xEF\xBB\xBF[a]\r\nk=1\r\n[b]\r\nk=2\r\n" + std::string(80, ';') + "\r\n",
         {{"a", "k", "3"}}},
    };
}

// What the bytes read whole give: the new bytes or the refusal's message.
std::string Whole(const std::string& file, const std::vector<ProfileEdit>& edits) {
    std::string out;
    const std::string error = ErrorOf([&] { out = SetProfileValues(file, edits); });
    return error == "no error" ? out : "refused: " + error;
}

std::string InPieces(const std::string& file, const std::vector<ProfileEdit>& edits) {
    std::string out;
    const std::string error = ErrorOf([&] {
        MemorySource source(file);
        out = SpliceProfileValues(source, edits).Join(file);
    });
    return error == "no error" ? out : "refused: " + error;
}

// Written as the pieces pass, as a write makes it; `found` gets what the
// write's own pass found.
std::string Streamed(const std::string& file, const std::vector<ProfileEdit>& edits,
                     std::vector<ProfileLookup>* found = nullptr) {
    std::string out;
    const std::string error = ErrorOf([&] {
        MemorySource source(file);
        out = StreamProfileValues(source, edits, [found](const std::vector<ProfileLookup>& now) {
                  if (found) *found = now;
              }).Join(file);
    });
    return error == "no error" ? out : "refused: " + error;
}

// Written as the pieces pass from edits made as they are needed, as an
// import makes them, and with their sections also given alone where
// `sections_alone`; `found` gets whether each section is there.
std::string Made(const std::string& file, const std::vector<ProfileEdit>& edits,
                 std::vector<bool>* found = nullptr, bool sections_alone = false) {
    std::string out;
    const std::string error = ErrorOf([&] {
        MemorySource source(file);
        MadeEdits made{edits.size(), [&edits](std::size_t i, ProfileEdit& e) { e = edits[i]; }};
        if (sections_alone)
            made.section = [&edits](std::size_t i) { return std::string_view(edits[i].section); };
        out = StreamProfileValues(source, std::move(made), [found](const std::vector<bool>& now) {
                  if (found) *found = now;
              }).Join(file);
    });
    return error == "no error" ? out : "refused: " + error;
}

std::vector<std::string> Listed(ByteSource& source) {
    std::vector<std::string> out;
    VisitSectionsWithKey(source, "k",
                         [&](std::string_view name, std::optional<std::string_view> v) {
                             out.push_back(std::string(name) + "=" + (v ? std::string(*v) : "-"));
                         });
    return out;
}

TEST(Pieces, EveryPieceSizeWritesRefusesAndFindsWhatTheWholeTextDoes) {
    for (const Case& c : Cases()) {
        const std::string expected = Whole(c.file, c.edits);
        std::vector<ProfileLookup> found_whole;
        if (expected.rfind("refused: ", 0) != 0) found_whole = LookUpProfileValues(c.file, c.edits);
        MemorySource whole(c.file);
        const auto listed_whole = Listed(whole);
        for (std::size_t bytes = 4; bytes <= 48; ++bytes) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(bytes));
            const PieceSize size(bytes);
            EXPECT_EQ(InPieces(c.file, c.edits), expected);
            std::vector<ProfileLookup> found_streamed;
            EXPECT_EQ(Streamed(c.file, c.edits, &found_streamed), expected);
            std::vector<bool> found_made;
            EXPECT_EQ(Made(c.file, c.edits, &found_made), expected);
            EXPECT_EQ(Made(c.file, c.edits, nullptr, true), expected);
            MemorySource source(c.file);
            if (!found_whole.empty()) {
                for (const auto& found : {LookUpProfileValues(source, c.edits), found_streamed}) {
                    ASSERT_EQ(found.size(), found_whole.size());
                    for (std::size_t i = 0; i < found.size(); ++i) {
                        EXPECT_EQ(found[i].section_found, found_whole[i].section_found);
                        EXPECT_EQ(found[i].value, found_whole[i].value);
                    }
                }
                ASSERT_EQ(found_made.size(), found_whole.size());
                for (std::size_t i = 0; i < found_made.size(); ++i)
                    EXPECT_EQ(found_made[i], found_whole[i].section_found);
            }
            EXPECT_EQ(Listed(source), listed_whole);
        }
    }
}

// Random files and edits of several keys in a section (found or not, in
// another order than the file's, a key there twice, values beside added
// lines) in both encodings: written as the pieces pass, alone or as an
// import makes its edits, and through a real file, they give what the text
// read whole does.
TEST(Pieces, RandomEditsOfSeveralKeysWriteWhatTheWholeTextDoes) {
    std::mt19937 random(20261218);
    const auto pick = [&random](const auto& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(random)];
    };
    const auto chance = [&random](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    const std::vector<std::string> sections = {"a", "b", "B", " c "};
    const std::vector<std::string> keys = {"k", "j", "K", "x", " y"};
    const std::vector<std::string> eols = {"\r\n", "\n", "\r"};
    const std::vector<std::string> values = {"", "1", "v v", std::string(40, 'w'),
                                             std::string(20000, 'z')};
    TempDir dir;
    for (int round = 0; round < 400; ++round) {
        const std::string eol = pick(eols);
        std::string file;
        for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
            file += "[" + pick(sections) + "]" + eol;
            for (int lines = std::uniform_int_distribution<int>(0, 5)(random); lines > 0; --lines) {
                if (chance(15)) {
                    file += chance(50) ? ";" + pick(values) + eol : eol;
                } else if (chance(15)) {
                    file += pick(keys) + eol;  // a key without "="
                } else {
                    file += pick(keys) + "=" + pick(values) + eol;
                }
            }
        }
        if (chance(30) && !file.empty()) file.resize(file.size() - eol.size());
        std::vector<ProfileEdit> edits;
        for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n)
            edits.push_back({chance(15) ? "new" : pick(sections), pick(keys), pick(values)});
        const bool utf16 = chance(40);
        if (utf16) file = Utf16(std::u16string(file.begin(), file.end()));
        const std::size_t piece = std::uniform_int_distribution<std::size_t>(4, 64)(random);
        SCOPED_TRACE("round " + std::to_string(round) + (utf16 ? ", UTF-16" : "") + ", pieces of " +
                     std::to_string(piece));
        const PieceSize size(piece);
        const std::string expected = Whole(file, edits);
        EXPECT_EQ(Streamed(file, edits), expected);
        EXPECT_EQ(Made(file, edits, nullptr, chance(50)), expected);
        if (expected.rfind("refused: ", 0) == 0) continue;
        Spit(dir / "notes.pnid", file);
        EditFile(dir / "notes.pnid",
                 [&](ByteSource& old) { return StreamProfileValues(old, edits); });
        EXPECT_EQ(Slurp(dir / "notes.pnid"), expected);
    }
}

// An import's shape: many sections, each note's edited once, some of them
// missing, several ending in one piece and some spanning two. Made as the
// walk finds them, only the sections not yet spliced are held, and their
// room is given to the next ones: each must still get its own splice, and
// the file what the text read whole gives.
TEST(Pieces, AnImportOfManyNotesWritesWhatTheWholeTextDoes) {
    std::mt19937 random(20261218);
    const auto below = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 60; ++round) {
        const std::string eol = below(2) == 0 ? "\r\n" : "\n";
        const std::size_t notes = 1 + below(300);
        std::string file;
        for (std::size_t i = 0; i < notes; ++i) {
            file += "[note" + std::to_string(i) + "]" + eol;
            for (std::size_t lines = below(4); lines > 0; --lines) {
                if (below(3) == 0) {
                    file += "creation=" + std::string(below(40), 'A') + eol;
                } else {
                    file += "title=" + std::string(below(60), 't') + eol;
                }
            }
        }
        std::vector<ProfileEdit> edits;
        for (std::size_t i = 0; i < notes + notes / 5; ++i) {
            if (below(3) != 0) continue;
            // Upper case finds the same section; past `notes`, the file lacks it.
            edits.push_back({(below(4) == 0 ? "NOTE" : "note") + std::to_string(i), "creation",
                             std::string(34, "0123456789ABCDEF"[below(16)])});
        }
        if (edits.empty()) continue;
        std::shuffle(edits.begin(), edits.end(), random);
        const bool utf16 = below(3) == 0;
        if (utf16) file = Utf16(std::u16string(file.begin(), file.end()));
        const std::size_t piece = 16 + below(600);
        SCOPED_TRACE("round " + std::to_string(round) + (utf16 ? ", UTF-16" : "") + ", pieces of " +
                     std::to_string(piece));
        const PieceSize size(piece);
        std::vector<bool> found;
        EXPECT_EQ(Made(file, edits, &found, true), Whole(file, edits));
        const auto lookups = LookUpProfileValues(file, edits);
        ASSERT_EQ(found.size(), lookups.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(found[i], lookups[i].section_found) << edits[i].section;
    }
}

// Many sections of the same few names: the list's table of names seen
// tells them apart by hash tags and by reading the headers again.
TEST(Pieces, AListNamesEachNoteOnceThroughManyPieces) {
    std::string file;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "Note" + std::to_string(i % 1000);
        file += "[" + (i >= 1000 ? std::string(i % 7, ' ') + name : name) +
                "]\r\nk=" + std::to_string(i) + "\r\n";
        if (i < 1000) expected.push_back(name + "=" + std::to_string(i));
    }
    const PieceSize size(64);
    MemorySource source(file);
    EXPECT_EQ(Listed(source), expected);
}

// More sections than the list's table has room for at first (it counts on
// a few lines a section, or on as many as the first piece holds, here long
// ones): the table grows, and still knows every name seen before, in both
// encodings.
TEST(Pieces, AListOfShortSectionsKnowsEveryNameAsItsTableGrows) {
    std::string file;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        file += "[long" + std::to_string(i) + "]\nx=" + std::string(3000, 'v') + "\n";
        expected.push_back("long" + std::to_string(i) + "=-");
    }
    for (int i = 0; i < 20000; ++i) {
        file += "[n" + std::to_string(i) + "]\n";
        expected.push_back("n" + std::to_string(i) + "=-");
    }
    for (int i = 0; i < 20000; i += 7) file += "[N" + std::to_string(i) + "]\nk=1\n";
    const PieceSize size(4096);
    for (const std::string& bytes : {file, Utf16(std::u16string(file.begin(), file.end()))}) {
        MemorySource source(bytes);
        EXPECT_EQ(Listed(source), expected);
    }
}

// Names that differ only in their last digits, as note IDs do, get hashes
// of their own: the list reads a header again for every name whose hash
// it has seen.
TEST(Pieces, NoteIdsDifferingInTheirDigitsHashApart) {
    std::unordered_set<std::uint64_t> hashes;
    for (int i = 0; i < 100000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "note-%07d", i);
        hashes.insert(FoldedHash64<char>(std::string_view(id)));
    }
    EXPECT_EQ(hashes.size(), 100000u);
}

// A refusal found near the end of a file larger than many pieces leaves the
// file as it was and no temporary file beside it.
TEST(Pieces, ALateRefusalLeavesTheFileAndNoTemporaryFile) {
    const PieceSize size(4096);
    TempDir dir;
    std::string file;
    for (int i = 0; i < 20000; ++i) file += "[note" + std::to_string(i) + "]\r\nk=1\r\n";
    file += std::string("[late\0r]\r\n", 10);
    Spit(dir / "notes.pnid", file);
    const std::string error =
        ErrorOf([&] { WriteProfileStruct("late", "creation", test::kRecord, dir / "notes.pnid"); });
    EXPECT_NE(error.find("is read differently by Windows and by Wine"), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was written"), std::string::npos) << error;
    EXPECT_EQ(Slurp(dir / "notes.pnid"), file);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

// The rest after the note's section is copied unread, a piece at a time,
// and a line longer than a piece is read whole.
TEST(Pieces, ASetInALargeFileKeepsEveryOtherByte) {
    const PieceSize size(1024);
    TempDir dir;
    std::string file;
    for (int i = 0; i < 5000; ++i)
        file += "[note" + std::to_string(i) + "]\r\nk=" + std::string(i % 3000, 'x') + "\r\n";
    Spit(dir / "notes.pnid", file);
    WriteProfileStruct("note10", "creation", test::kRecord, dir / "notes.pnid");
    EXPECT_EQ(Slurp(dir / "notes.pnid"),
              SetProfileValues(file, {{"note10", "creation", test::kValue}}));
}

// Another program that grows the file while it is being read makes the
// write start over with its version, which is then the one written.
TEST(Pieces, AFileThatGrowsWhileItIsReadIsReadAgain) {
    const PieceSize size(16);
    TempDir dir;
    const std::string file = "[a]\r\nk=1\r\n[b]\r\nk=2\r\n";
    Spit(dir / "notes.pnid", file);
    const std::vector<ProfileEdit> edits = {{"late", "k", "3"}};
    int attempts = 0;
    EditFile(dir / "notes.pnid", [&](ByteSource& old) {
        if (++attempts == 1) {
            char first[8];
            old.ReadAt(0, first, sizeof first);
            std::ofstream(dir / "notes.pnid", std::ios::binary | std::ios::app) << "[late]\r\n";
        }
        return SpliceProfileValues(old, edits);
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(Slurp(dir / "notes.pnid"), SetProfileValues(file + "[late]\r\n", edits));
}

// Another program that keeps the file from us for a while (on Windows, a
// lock on part of it) while the new file is made from it is waited for as
// a read waits: the write goes through, and says nothing of a file that
// kept changing.
TEST(Pieces, AFileKeptFromUsWhileTheNewOneIsMadeIsWaitedFor) {
    TempDir dir;
    const std::string file = "[a]\r\nk=1\r\n";
    Spit(dir / "notes.pnid", file);
    const std::vector<ProfileEdit> edits = {{"a", "k", "2"}};
    int refused = 0;
    EditFile(dir / "notes.pnid", [&](ByteSource& old) {
        auto made = std::make_shared<NewContent>(StreamProfileValues(old, edits));
        NewContent content;
        content.produce = [made, &refused](ByteSource& from, ContentSink& sink) {
            // More tries than a write makes of a file that keeps changing.
            if (++refused <= 8) throw fsys::InUse("notes.pnid is in use by another program");
            made->WriteTo(from, sink);
        };
        return content;
    });
    EXPECT_EQ(Slurp(dir / "notes.pnid"), SetProfileValues(file, edits));

    // One that never lets go ends the wait, as a read's ends.
    const std::string error = ErrorOf([&] {
        EditFile(dir / "notes.pnid", [](ByteSource&) {
            NewContent content;
            content.produce = [](ByteSource&, ContentSink&) {
                throw fsys::InUse("notes.pnid is in use by another program");
            };
            return content;
        });
    });
    EXPECT_EQ(error, "notes.pnid is in use by another program; nothing was written");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notes.pnid"});
}

}  // namespace
}  // namespace brimtick
