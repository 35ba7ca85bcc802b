/*
 * Turns the bytes of 8-bit text into UTF-16 units and back, by the rules of one ANSI code page.
 * CodePageInUse settles the number, from the system on Windows, elsewhere from UseCodePage's
 * choice or the locale variables, and CodePageOfReader opens that page once and keeps it. Opening
 * decodes every byte from 0x80 up, and the second bytes of lead bytes, into tables, so At needs no
 * system call. Encode goes through the system converter, then reads its result back with At.
 * Decode and EncodeText have one version for the Windows API and one for iconv, behind the same
 * signatures.
 */
#include "code_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "case_fold.h"
#include "error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace brimtick {

namespace {

// Marks a byte in single_ whose character has to be looked up in pairs_ by its second byte;
// kNoChar is the unit handed to callers for bytes that form no character.
constexpr char16_t kLead = 0xFFFF;
constexpr char16_t kNoChar = 0xFFFD;

// The ANSI code pages of Windows that this program converts: glibc's iconv
// has them all, and so has Windows.
bool Converted(unsigned code_page) {
    return code_page == 874 || code_page == 932 || code_page == 936 || code_page == 949 ||
           code_page == 950 || (code_page >= 1250 && code_page <= 1258);
}

void CheckConverted(unsigned code_page) {
    if (!Converted(code_page))
        throw Error("code page " + std::to_string(code_page) +
                    " is not one this program converts (874, 932, 936, 949, 950, 1250 to 1258)");
}

// Empty until UseCodePage has accepted a number. The Windows branch of CodePageInUse does not look
// at it.
std::optional<unsigned>& Chosen() {
    static std::optional<unsigned> chosen;
    return chosen;
}

#ifdef _WIN32

// What the bytes are as one character: nullopt when they are not one, or
// are only its start (`incomplete`).
std::optional<char16_t> Decode(unsigned code_page, std::string_view bytes, bool* incomplete) {
    *incomplete =
        bytes.size() == 1 && IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[0])) != FALSE;
    if (*incomplete) return std::nullopt;
    wchar_t out[2];
    // With MB_ERR_INVALID_CHARS the call fails on invalid bytes instead of substituting a
    // character. The buffer holds two units so that a pair read as two separate characters gives n
    // == 2 and is refused below.
    const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), out, 2);
    if (n != 1) return std::nullopt;
    return static_cast<char16_t>(out[0]);
}

std::optional<std::string> EncodeText(unsigned code_page, std::u16string_view text) {
    // WideCharToMultiByte fails for a length of zero, so empty text has to be answered before the
    // calls.
    if (text.empty()) return std::string();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    BOOL used_default = FALSE;
    // The first call measures, the second writes. WC_NO_BEST_FIT_CHARS stops look-alike
    // substitutes, so a character without a place in the code page sets used_default and the whole
    // text is refused.
    const int n =
        WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(text.size()),
                            nullptr, 0, nullptr, &used_default);
    if (n <= 0 || used_default) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(text.size()),
                        out.data(), n, nullptr, &used_default);
    if (used_default) return std::nullopt;
    return out;
}

#else

std::string IconvName(unsigned code_page) { return "CP" + std::to_string(code_page); }

// One conversion descriptor, closed when done.
class Converter {
  public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {
        // iconv_open reports failure as -1, not null. Throwing here also means that the destructor
        // does not run on a descriptor that was not opened.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw Error("cannot convert " + from + " to " + to + " on this system");
    }
    ~Converter() { iconv_close(cd_); }
    // The descriptor has one owner; a copy would close it a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The converted bytes; nullopt when the input is no text of the code
    // page, and `incomplete` when it only starts a character.
    std::optional<std::string> Run(std::string_view in, bool* incomplete = nullptr) {
        // Returns the descriptor to its initial state: Decode reuses it, and a failed or partial
        // earlier input may have left state behind.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(4 * in.size() + 8, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char* dst = out.data();
        std::size_t dst_left = out.size();
        const std::size_t done = iconv(cd_, &src, &src_left, &dst, &dst_left);
        // EINVAL is iconv's report for input that stops inside a character, which is how Decode
        // recognizes a lead byte. errno is read at once, before another call can change it.
        if (incomplete) *incomplete = done == static_cast<std::size_t>(-1) && errno == EINVAL;
        if (done == static_cast<std::size_t>(-1) || src_left != 0) return std::nullopt;
        // A code page that composes characters (1258) holds the last one back.
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1))
            return std::nullopt;
        out.resize(out.size() - dst_left);
        return out;
    }

  private:
    iconv_t cd_;
};

std::optional<char16_t> Decode(unsigned code_page, std::string_view bytes, bool* incomplete) {
    // Kept open between calls, since opening a code page decodes byte by byte, with 256 more calls
    // for each lead byte.
    static std::map<unsigned, std::unique_ptr<Converter>> decoders;
    auto& decoder = decoders[code_page];
    if (!decoder) decoder = std::make_unique<Converter>("UTF-16LE", IconvName(code_page));
    const auto out = decoder->Run(bytes, incomplete);
    // Two bytes of UTF-16LE are exactly one unit; a surrogate pair or two characters would give
    // four and are refused. The bytes 31 01 become 0x0131.
    if (!out || out->size() != 2) return std::nullopt;
    return static_cast<char16_t>(static_cast<unsigned char>((*out)[0]) |
                                 static_cast<unsigned char>((*out)[1]) << 8);
}

std::optional<std::string> EncodeText(unsigned code_page, std::u16string_view text) {
    std::string le(2 * text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The low byte goes first whatever the machine's own byte order, to match the "UTF-16LE"
        // named below.
        le[2 * i] = static_cast<char>(text[i] & 0xFF);
        le[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return Converter(IconvName(code_page), "UTF-16LE").Run(le);
}

#endif

}  // namespace

std::optional<unsigned> CodePageOfLocale(std::string_view locale) {
    // Without a '.' or '@' both searches give npos and the whole name stays. "zh_TW.UTF-8" becomes
    // "zh_TW", then language "zh" and territory "TW", which gives 950.
    locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
    // Wine takes "C" for US English.
    if (locale.empty() || locale == "C" || locale == "POSIX") return 1252;
    const std::string_view language = locale.substr(0, locale.find('_'));
    const std::string_view territory =
        locale.find('_') == std::string_view::npos ? "" : locale.substr(locale.find('_') + 1);
    // The default ANSI code page of the Windows locale Wine picks for the
    // language (and, for Chinese, the territory).
    static const std::map<std::string_view, unsigned> kByLanguage = {
        {"af", 1252}, {"ca", 1252}, {"da", 1252}, {"de", 1252}, {"en", 1252}, {"es", 1252},
        {"eu", 1252}, {"fi", 1252}, {"fo", 1252}, {"fr", 1252}, {"ga", 1252}, {"gl", 1252},
        {"id", 1252}, {"is", 1252}, {"it", 1252}, {"ms", 1252}, {"nb", 1252}, {"nl", 1252},
        {"nn", 1252}, {"no", 1252}, {"pt", 1252}, {"sv", 1252}, {"sw", 1252}, {"cs", 1250},
        {"hr", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"sk", 1250}, {"sl", 1250},
        {"sq", 1250}, {"be", 1251}, {"bg", 1251}, {"mk", 1251}, {"ru", 1251}, {"uk", 1251},
        {"el", 1253}, {"tr", 1254}, {"he", 1255}, {"ar", 1256}, {"fa", 1256}, {"ur", 1256},
        {"et", 1257}, {"lt", 1257}, {"lv", 1257}, {"vi", 1258}, {"th", 874},  {"ja", 932},
        {"ko", 949},
    };
    if (language == "zh")
        return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
    const auto found = kByLanguage.find(language);
    if (found == kByLanguage.end()) return std::nullopt;
    return found->second;
}

unsigned CodePageInUse() {
#ifdef _WIN32
    const unsigned code_page = GetACP();
#else
    if (Chosen()) return *Chosen();
    std::string_view locale;
    // The first variable that is set and not empty decides. When none is, the locale stays empty
    // and CodePageOfLocale answers 1252.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    const auto found = CodePageOfLocale(locale);
    if (!found)
        throw Error("the code page of the locale \"" + std::string(locale) +
                    "\" is not known here; name the one the note manager uses with --codepage");
    const unsigned code_page = *found;
#endif
    // On Windows the system's code page may be one outside the supported list, such as 65001
    // (UTF-8), and is refused here.
    CheckConverted(code_page);
    return code_page;
}

void UseCodePage(unsigned code_page) {
    // Checked before it is stored, so a refused number leaves the earlier choice in place.
    CheckConverted(code_page);
    Chosen() = code_page;
}

CodePage::CodePage(unsigned code_page) : number_(code_page) {
    CheckConverted(code_page);
    bool incomplete = false;
    for (unsigned b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (b < 0x80) {
            single_[b] = static_cast<char16_t>(b);
            continue;
        }
        const auto unit = Decode(code_page, std::string_view(&byte, 1), &incomplete);
        // Decode sets `incomplete` on each call, which tells a lead byte from a byte that is no
        // character at all.
        single_[b] = unit ? *unit : incomplete ? kLead : kNoChar;
        if (unit) folds_to_ascii_[b] = FoldCase(*unit) < 0x80;
        if (single_[b] != kLead) continue;
        pairs_[b].assign(256, kNoChar);
        for (unsigned t = 0; t < 256; ++t) {
            const char pair[] = {byte, static_cast<char>(t)};
            const auto both = Decode(code_page, std::string_view(pair, 2), &incomplete);
            if (!both) continue;
            pairs_[b][t] = *both;
            // One pair that folds to ASCII is enough to mark the lead byte, so FoldsToAscii can be
            // true for a byte whose other pairs do not fold so.
            folds_to_ascii_[b] = folds_to_ascii_[b] || FoldCase(*both) < 0x80;
        }
    }
}

// The length is at least 1 even for bytes that are no character, so a loop that advances by it
// ends. In 932 the bytes 82 A0 give U+3042 and length 2.
CodePageChar CodePage::At(std::string_view bytes) const {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (single_[b] != kLead) return {single_[b], 1};
    // A lead byte without a character after it is none, and the next byte
    // is read on its own.
    if (bytes.size() < 2) return {kNoChar, 1};
    const char16_t unit = pairs_[b][static_cast<unsigned char>(bytes[1])];
    if (unit == kNoChar) return {kNoChar, 1};
    return {unit, 2};
}

std::optional<std::string> CodePage::Encode(std::u16string_view text) const {
    auto out = EncodeText(number_, text);
    if (!out) return std::nullopt;
    // What a reader converts back must be the text itself, not a look-alike.
    std::size_t i = 0;
    // `i` counts the units read back, `at` the bytes consumed. The text passes when every unit
    // matches and both run out together; empty text passes as empty.
    for (std::size_t at = 0; at < out->size(); ++i) {
        const CodePageChar c = At(std::string_view(*out).substr(at));
        if (i >= text.size() || c.unit != text[i]) return std::nullopt;
        at += c.length;
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

// Both have the dotless i, which Windows folds to i (tests/code_page_test
// opens every code page to check that no other has such a character).
bool CodePageMayFoldToAscii(unsigned code_page) { return code_page == 1254 || code_page == 949; }

bool HasCharsFoldingToAscii(std::string_view file) {
    unsigned code_page = 0;
    try {
        code_page = CodePageInUse();
    } catch (const Error&) {
        return false;
    }
    if (!CodePageMayFoldToAscii(code_page)) return false;
    const CodePage& page = CodePageOfReader();
    return std::any_of(file.begin(), file.end(), [&page](char c) {
        // Tests every byte, second bytes of pairs included, so it may report a character that is
        // not there but does not miss one. The cast keeps bytes from 0x80 up from becoming
        // negative indexes.
        return page.FoldsToAscii(static_cast<unsigned char>(c));
    });
}

const CodePage& CodePageOfReader() {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<CodePage>> opened;
    const unsigned code_page = CodePageInUse();
    const std::lock_guard lock(mutex);
    // Entries are not removed, so a returned reference stays valid after UseCodePage switches to
    // another page. If opening throws, the entry stays null and the next call tries again.
    auto& page = opened[code_page];
    if (!page) page = std::make_unique<CodePage>(code_page);
    return *page;
}

}  // namespace brimtick
