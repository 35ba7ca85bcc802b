#pragma once

// The ANSI code page an 8-bit notes file is written in. Windows reads such
// a file by converting it to UTF-16 with the system's code page, and then
// matches names as in a UTF-16 file; Wine does the same with the code page
// of the locale it runs under.

#include <optional>
#include <string>
#include <string_view>

namespace brimtick {

// The code page the reader of this machine uses: on Windows the system's
// (GetACP); elsewhere the one given to UseCodePage, else the one Wine takes
// for the locale of this process (LC_ALL, LC_CTYPE, LANG). Throws Error when
// it is not known, or is one this program cannot convert.
unsigned CodePageInUse();

// Takes `code_page` instead of the locale's, as --codepage asks; throws Error
// for one this program cannot convert. Windows' own is always taken there.
void UseCodePage(unsigned code_page);

// The code page Wine runs a program in for a POSIX locale name such as
// "de_DE.UTF-8"; nullopt for one not known here.
std::optional<unsigned> CodePageOfLocale(std::string_view locale);

// A character of 8-bit text as the reader converts it. `length` is how
// many bytes it took (2 for a double-byte character); `unit` is U+FFFD for
// bytes that are no character of the code page.
struct CodePageChar {
    char16_t unit;
    unsigned char length;
};

// Converts with one code page, a character at a time, so that what a
// reader finds in the converted text can be mapped back to the file's bytes.
class CodePage {
  public:
    explicit CodePage(unsigned code_page);
    unsigned number() const { return number_; }

    // The character at the start of `bytes` (which is not empty).
    CodePageChar At(std::string_view bytes) const;
    // The text in this code page, or nullopt when a character of it has no
    // place there (Windows would write "?" or a look-alike).
    std::optional<std::string> Encode(std::u16string_view text) const;
    // Whether `byte` starts a character whose fold is ASCII (Turkish dotless
    // i in 1254): such a header is found for an ASCII name.
    bool FoldsToAscii(unsigned char byte) const { return folds_to_ascii_[byte]; }

  private:
    unsigned number_;
    char16_t single_[256];  // kLead for a lead byte
    bool folds_to_ascii_[256] = {};
    // For each lead byte, the characters it starts, by second byte; made
    // when the code page is opened.
    std::u16string pairs_[256];
};

// The code page of CodePageInUse, opened once.
const CodePage& CodePageOfReader();

// Whether `code_page` has a character outside ASCII whose fold is ASCII, so
// that an ASCII name may be found in a header that is not ASCII. Known
// without opening the code page, which for a double-byte one takes time.
bool CodePageMayFoldToAscii(unsigned code_page);

// Whether 8-bit text has a character that the reader's code page folds to
// ASCII; false when the code page is not known.
bool HasCharsFoldingToAscii(std::string_view file);

}  // namespace brimtick
