// Helpers shared by the format tests: a private scratch folder, running the
// standard tools that make fixtures, and deterministic sample data.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"

namespace morvane::formats::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() : path_(base::make_private_temp_dir("morvane_fmt_test_")) {}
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

// Quotes a word for the shell.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command quietly; returns its exit status.
inline int run(const std::string& command) {
  int rc = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs a shell command and returns its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Byte strings as std::string, creating missing parent folders.
inline void write_text(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

inline std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

inline std::string text_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of some compressible text\n";
  s.resize(n);
  return s;
}

// Files (path -> content) and folders (path -> "<dir>") below `root`, with '/'.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : read_text(e.path());
  }
  return out;
}

// The files of tree(root), without its folders.
inline std::map<std::string, std::string> files_in(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : tree(root)) {
    if (v != "<dir>") out[k] = v;
  }
  return out;
}

// Walks `r` reading every other entry to its end and leaving the rest
// after one partial read (or none), so skipping is exercised; answers the
// entries read whole.
inline std::map<std::string, std::string> read_every_other(ArchiveReader& r) {
  std::map<std::string, std::string> out;
  Entry e;
  uint8_t buf[1000];
  for (int i = 0; r.next_entry(e); ++i) {
    if (i % 2 == 0) {
      if (i % 4 == 0) r.read_data(buf);
      continue;
    }
    std::string data;
    for (size_t n; (n = r.read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
    out[e.path] = data;
  }
  return out;
}

// Reads every entry of `r` to the end, in the same form as tree().
inline std::map<std::string, std::string> read_all(ArchiveReader& r) {
  std::map<std::string, std::string> out;
  Entry e;
  while (r.next_entry(e)) {
    std::string data;
    uint8_t buf[8192];
    for (size_t n; (n = r.read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
    out[e.path] = e.is_dir() ? "<dir>" : data;
  }
  return out;
}

// What a test saw of one entry, its data read to the end in small pieces.
struct Seen {
  EntryType type;
  std::string data;
  std::string link;
  std::string method;
};

// Every entry in archive order; each must deliver exactly its size.
inline std::vector<std::pair<std::string, Seen>> read_entries(ArchiveReader& r) {
  std::vector<std::pair<std::string, Seen>> out;
  Entry e;
  while (r.next_entry(e)) {
    Seen s{e.type, {}, e.link_target, e.method};
    uint8_t buf[1000];
    for (size_t n; (n = r.read_data(buf)) > 0;) s.data.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(s.data.size(), e.size) << e.path;
    out.emplace_back(e.path, std::move(s));
  }
  return out;
}

// The same by name; of two entries with one name, the later.
inline std::map<std::string, Seen> read_entries_by_name(ArchiveReader& r) {
  std::map<std::string, Seen> out;
  for (auto& [name, seen] : read_entries(r)) out[name] = std::move(seen);
  return out;
}

}  // namespace morvane::formats::testing
