// Runs the real `morvane` binary for the end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane::cli::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::string> stdin_data;                  // nothing: /dev/null
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::filesystem::path cwd;
  int interrupt_after_ms = -1;  // send SIGINT after this long, when >= 0
};

std::filesystem::path morvane_binary();
RunResult run_morvane(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh private folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& data);
std::string read_file(const std::filesystem::path& p);
std::string random_bytes(size_t n, uint32_t seed);

// Regular files below `root` by relative path, with their contents.
std::map<std::string, std::string> tree_contents(const std::filesystem::path& root);
// Names of everything directly in `dir`.
std::vector<std::string> list_dir(const std::filesystem::path& dir);
// The output of a shell command (for the standard tools used as oracles).
std::string shell(const std::string& command);

}  // namespace morvane::cli::test
