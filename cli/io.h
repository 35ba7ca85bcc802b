#pragma once

// Standard input, output and error as the command line needs them: an input
// read whole or not at all, output whose every failure is known, and on
// Windows files opened by their wide names and a console written in its own
// characters, its code page left alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brimtick::cli {

// The whole of the file named `source` (UTF-8), or of standard input for
// "-". Throws Error ("cannot read the input: ...") when it cannot be opened,
// is a folder, or when any read fails, even after some bytes: the first part
// of an input is not the input.
std::string ReadInput(const std::string& source);

// A path for the standard library from a UTF-8 name, on Windows too.
std::filesystem::path PathOf(const std::string& utf8);

// Standard output or error, buffered. Text is UTF-8: to a Windows console it
// goes as UTF-16 through the console's own call, anywhere else as UTF-8
// bytes, with CRLF line ends on Windows. After the first failure the rest is
// dropped, and the failure is kept for Flush to report.
class Output {
  public:
    enum class Stream { kOut, kErr };
    explicit Output(Stream stream) : stream_(stream) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    // From here on into the file `path` (UTF-8), made or emptied now, as the
    // shell's > would. Throws Error ("cannot write PATH: ...").
    void ToFile(const std::string& path);

    Output& operator<<(std::string_view text);
    Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
    Output& operator<<(std::size_t number) { return *this << std::to_string(number); }

    // Writes what is buffered. The system's reason for the first failure,
    // or nullopt when everything was written.
    std::optional<std::string> Flush();

  private:
    void Write(std::string_view text);
    Stream stream_;
#ifdef _WIN32
    void* file_ = nullptr;  // a HANDLE, once ToFile opened one
#else
    int file_ = -1;
#endif
    std::string buffer_;
    std::optional<std::string> failure_;
};

Output& Out();
Output& Err();

}  // namespace brimtick::cli
