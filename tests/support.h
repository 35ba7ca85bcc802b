#pragma once

// Small helpers the tests share: a temporary folder, whole-file I/O and
// running a program as a user would.

#include <filesystem>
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
void Spit(const std::filesystem::path& path, const std::string& bytes);

struct RunResult {
    int exit_code = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the arguments, feeding `input` on its standard input.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& extra_env = {});

std::string Hex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace brimtick::test
