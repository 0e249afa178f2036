// Helpers shared by the format tests: a private scratch folder, running the
// standard tools that make fixtures, and deterministic sample data.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/io.h"

namespace morvane::formats::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() : path_(vault::make_private_temp_dir("morvane_fmt_test_")) {}
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a shell command in `dir`; returns its exit status.
inline int run_in(const fs::path& dir, const std::string& command) {
  std::string full = "cd '" + dir.string() + "' && ( " + command + " ) >/dev/null 2>&1";
  int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Text-like data that compresses, with a run of noise so every codec emits
// both matches and literals. Deterministic for a given seed.
inline std::vector<uint8_t> sample_data(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  static const char words[] = "archive stream member block window header trailer ";
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = (i / 4096) % 3 == 2 ? uint8_t(x >> 24) : uint8_t(words[(i + (x >> 28)) % (sizeof(words) - 1)]);
  }
  return out;
}

}  // namespace morvane::formats::testing
