#pragma once

// Small helpers the tests share: a temporary folder, whole-file I/O and
// running a program as a user would.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimtick::test {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

std::string Slurp(const std::filesystem::path& path);
// The names in a folder, sorted, but for the writers' lock file: what a
// write left beside the file.
std::vector<std::string> Entries(const std::filesystem::path& dir);
// The message of what `action` throws, or "no error".
std::string ErrorOf(const std::function<void()>& action);

// A SYSTEMTIME of 2010-06-15 12:30:00.500 and its value text, as the platform writes it.
inline constexpr std::uint8_t kRecord[16] = {0xDA, 0x07, 0x06, 0x00, 0x02, 0x00, 0x0F, 0x00,
                                             0x0C, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xF4, 0x01};
inline constexpr const char* kValue = "DA07060002000F000C001E000000F40117";
void Spit(const std::filesystem::path& path, const std::string& bytes);

struct RunResult {
    int exit_code = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// The user nobody, whom tests run as where root would be let through.
inline constexpr unsigned kNobody = 65534;
// Runs `action` in a child process as the user nobody (root may write
// anything, so refusals are provoked as an ordinary user) and returns what
// it threw, or "no error". Linux only (support_posix.cpp).
std::string AsNobody(const std::function<void()>& action);

// Runs argv[0] (a path) with the arguments, feeding `input` on its standard
// input. Linux only (support_posix.cpp).
RunResult Run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& extra_env = {});

std::string Hex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace brimtick::test
