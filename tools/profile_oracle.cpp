// A Windows program that asks the platform's own profile routines what they
// write and what they read. Built with mingw-w64, run under Wine by the tests.
//
// Usage: profile_oracle SCRIPT
// Each line of SCRIPT is a command and its arguments, each argument as hex
// digits of its UTF-8 text, so that no quoting or code page gets in the way.
// Every answer line goes to stdout, texts again as hex of UTF-8:
//   dump FILE                 -> "section NAME" then "entry LINE" per line of it
//   read FILE SECTION KEY N   -> "struct HEX" or "struct FAIL"   (GetPrivateProfileStructW)
//   string FILE SECTION KEY   -> "string TEXT" or "string FAIL"  (GetPrivateProfileStringW)
//   write FILE SECTION KEY HEX-> "write OK" or "write FAIL"      (WritePrivateProfileStructW)
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const void* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out.empty() ? "-" : out;
}

std::wstring Wide(const std::string& hex) {
    const std::string utf8 = FromHex(hex == "-" ? "" : hex);
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string HexUtf8(const wchar_t* text, size_t length) {
    if (length == 0) return "-";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return ToHex(out.data(), out.size());
}

// Splits a double-NUL-terminated list.
std::vector<std::wstring> List(const std::vector<wchar_t>& buffer, DWORD length) {
    std::vector<std::wstring> items;
    for (DWORD i = 0; i < length;) {
        std::wstring item(&buffer[i]);
        if (item.empty()) break;
        i += static_cast<DWORD>(item.size()) + 1;
        items.push_back(item);
    }
    return items;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: profile_oracle SCRIPT\n");
        return 2;
    }
    std::ifstream script(argv[1]);
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string command, file, section, key, extra;
        words >> command >> file >> section >> key >> extra;
        const std::wstring path = Wide(file);
        if (command == "dump") {
            std::vector<wchar_t> names(1 << 22);
            const DWORD n = GetPrivateProfileSectionNamesW(
                names.data(), static_cast<DWORD>(names.size()), path.c_str());
            for (const auto& name : List(names, n)) {
                std::printf("section %s\n", HexUtf8(name.data(), name.size()).c_str());
                std::vector<wchar_t> entries(1 << 16);
                const DWORD m = GetPrivateProfileSectionW(
                    name.c_str(), entries.data(), static_cast<DWORD>(entries.size()), path.c_str());
                for (const auto& entry : List(entries, m))
                    std::printf("entry %s\n", HexUtf8(entry.data(), entry.size()).c_str());
            }
            std::printf("end\n");
        } else if (command == "read") {
            std::vector<unsigned char> data(static_cast<size_t>(std::stoi(extra)));
            const BOOL ok =
                GetPrivateProfileStructW(Wide(section).c_str(), Wide(key).c_str(), data.data(),
                                         static_cast<UINT>(data.size()), path.c_str());
            std::printf("struct %s\n", ok ? ToHex(data.data(), data.size()).c_str() : "FAIL");
        } else if (command == "string") {
            std::vector<wchar_t> value(1 << 16);
            const DWORD n = GetPrivateProfileStringW(
                Wide(section).c_str(), Wide(key).c_str(), L"\x1", value.data(),
                static_cast<DWORD>(value.size()), path.c_str());
            const bool missing = n == 1 && value[0] == L'\x1';
            std::printf("string %s\n", missing ? "FAIL" : HexUtf8(value.data(), n).c_str());
        } else if (command == "write") {
            const std::string bytes = FromHex(extra);
            const BOOL ok = WritePrivateProfileStructW(
                Wide(section).c_str(), Wide(key).c_str(), const_cast<char*>(bytes.data()),
                static_cast<UINT>(bytes.size()), path.c_str());
            std::printf("write %s\n", ok ? "OK" : "FAIL");
        } else if (!command.empty()) {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            return 2;
        }
    }
    std::fflush(stdout);
    return 0;
}
