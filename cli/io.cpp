#include "io.h"

#include <cstring>

#include "error.h"
#include "printable.h"

#ifdef _WIN32
#include <windows.h>

#include "front_end.h"
#include "utf.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace brimtick::cli {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string Shown(const std::string& source) {
    return source == "-" ? "the input" : Printable(source);
}

[[noreturn]] void CannotRead(const std::string& source, const std::string& reason) {
    throw Error("cannot read " + Shown(source) + ": " + reason);
}

#ifdef _WIN32

std::string SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason(text, length);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                               reason.back() == L' ' || reason.back() == L'.'))
        reason.pop_back();
    if (reason.empty()) return "error " + std::to_string(error);
    return Utf16ToUtf8(std::u16string(reason.begin(), reason.end()));
}

// Invalid UTF-8 becomes U+FFFD rather than nothing: the rest still shows.
std::wstring WideOf(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

std::string ReadHandle(HANDLE handle, const std::string& source) {
    std::string bytes;
    std::string buffer(kChunk, '\0');
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            const DWORD error = GetLastError();
            // The writing end of a pipe closed: the end of the input.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            CannotRead(source, SystemReason(error));
        }
        if (read == 0) break;
        bytes.append(buffer.data(), read);
    }
    return bytes;
}

}  // namespace

std::string ReadInput(const std::string& source) {
    if (source == "-") return ReadHandle(GetStdHandle(STD_INPUT_HANDLE), source);
    const std::wstring path = NativePath(source);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        CannotRead(source, "it is a folder");
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) CannotRead(source, SystemReason(GetLastError()));
    try {
        std::string bytes = ReadHandle(file, source);
        CloseHandle(file);
        return bytes;
    } catch (...) {
        CloseHandle(file);
        throw;
    }
}

std::filesystem::path PathOf(const std::string& utf8) { return NativePath(utf8); }

void Output::ToFile(const std::string& path) {
    Flush();
    const HANDLE file = CreateFileW(NativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Error("cannot write " + Printable(path) + ": " + SystemReason(GetLastError()));
    file_ = file;
}

Output::~Output() {
    Flush();
    if (file_ != nullptr) CloseHandle(file_);
}

void Output::Write(std::string_view text) {
    const HANDLE handle =
        file_ != nullptr
            ? file_
            : GetStdHandle(stream_ == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        failure_ = "there is no output";
        return;
    }
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    if (IsConsole(handle)) {
        // Not through the code page: the console shows every character it
        // has a glyph for, and its code page stays the user's.
        const std::wstring wide = WideOf(lines);
        for (std::size_t done = 0; done < wide.size();) {
            std::size_t part = std::min<std::size_t>(wide.size() - done, 8192);
            // Both halves of a surrogate pair go in the same call.
            if (part < wide.size() - done && IS_HIGH_SURROGATE(wide[done + part - 1])) --part;
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(part), &written,
                               nullptr) ||
                written == 0) {
                failure_ = SystemReason(GetLastError());
                return;
            }
            done += written;
        }
        return;
    }
    for (std::size_t done = 0; done < lines.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, lines.data() + done, static_cast<DWORD>(lines.size() - done),
                       &written, nullptr) ||
            written == 0) {
            failure_ = SystemReason(GetLastError());
            return;
        }
        done += written;
    }
}

#else

}  // namespace

std::string ReadInput(const std::string& source) {
    int fd = 0;
    if (source != "-") {
        fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) CannotRead(source, std::strerror(errno));
    }
    const auto close = [&] {
        if (fd != 0) ::close(fd);
    };
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close();
        CannotRead(source, "it is a folder");
    }
    std::string bytes;
    // A file's size known, it is read into room made once: grown by
    // doubling, the text would hold up to twice its size.
    if (S_ISREG(status.st_mode) && status.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
    char buffer[kChunk];
    for (;;) {
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            const int error = errno;
            close();
            CannotRead(source, std::strerror(error));
        }
        if (read == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(read));
    }
    close();
    return bytes;
}

std::filesystem::path PathOf(const std::string& utf8) { return utf8; }

void Output::ToFile(const std::string& path) {
    Flush();
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) throw Error("cannot write " + Printable(path) + ": " + std::strerror(errno));
    file_ = file;
}

Output::~Output() {
    Flush();
    if (file_ >= 0) ::close(file_);
}

void Output::Write(std::string_view text) {
    const int fd = file_ >= 0 ? file_ : stream_ == Stream::kOut ? 1 : 2;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failure_ = written < 0 ? std::strerror(errno) : "nothing was written";
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

#endif

Output& Output::operator<<(std::string_view text) {
    if (failure_) return *this;
    buffer_ += text;
    if (buffer_.size() < kChunk) return *this;
    // Whole lines, so that no character is cut in two between writes.
    const std::size_t end = buffer_.rfind('\n');
    if (end == std::string::npos) return *this;
    Write(std::string_view(buffer_).substr(0, end + 1));
    buffer_.erase(0, end + 1);
    return *this;
}

std::optional<std::string> Output::Flush() {
    if (!failure_ && !buffer_.empty()) Write(buffer_);
    buffer_.clear();
    return failure_;
}

Output& Out() {
    static Output out(Output::Stream::kOut);
    return out;
}

Output& Err() {
    static Output err(Output::Stream::kErr);
    return err;
}

}  // namespace brimtick::cli
