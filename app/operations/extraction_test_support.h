// The window's extraction as its tests drive it: a scratch folder with a
// small tree, the dispatcher's harness and the notifications shown.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/operations/tools_test_support.h"
#include "app/platform/notification.h"
#include "app/testing/dispatch_harness.h"
#include "engine/vault_test_support.h"

namespace morvane::app::extraction_testing {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Gives the extraction tests a scratch folder holding a small source tree, and runs commands
// through the dispatcher's harness the way the window would. SetUp installs a notification sink
// and writes the tree. Tests then extract with extract() and compare read_tree() of the output
// with that of the source, or sizes() of both for a short message. Notifications land in a list
// guarded by a mutex. Folder paths are single-quoted for the shell, so a quote inside becomes '\''
// and it's reads 'it'\''s'.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Every regular file below `root`, by its relative path.
inline Tree read_tree(const fs::path& root) {
  Tree out;
  // A root that was never created reads as an empty tree; the iterator would throw on it.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), root).string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return out;
}

// Names and sizes, so a mismatch shows without the whole data.
inline std::map<std::string, size_t> sizes(const Tree& t) {
  std::map<std::string, size_t> out;
  for (const auto& [k, v] : t) out[k] = v.size();
  return out;
}

class Extraction : public vault::testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    // The sink captures this fixture, so TearDown must replace it before the members it writes to
    // are gone.
    platform::set_notification_sink([this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex_);
      notes_.push_back(title + " | " + body);
    });
    put("src/a.txt", base::testing::text_bytes(200000, 1));
    put("src/sub/b.bin", base::testing::random_bytes(70000, 5));
    put("src/sub/empty.txt", "");
  }
  void TearDown() override {
    platform::set_notification_sink({});
    ScratchDir::TearDown();
  }

  // The result is what std::system returns, a wait status on POSIX: 0 means success, but other
  // values are not the plain exit code.
  int sh(const std::string& cmd) { return std::system(("cd " + quote(dir_.string()) + " && " + cmd).c_str()); }

  testing::Outcome call(const std::string& name, const Json& args) { return harness_.call(name, to_text(args)); }

  testing::Outcome extract(const fs::path& archive, const fs::path& out, Json options = Json::object()) {
    return call("extract_archive",
                {{"archivePath", archive.string()}, {"outputDir", out.string()}, {"options", options}});
  }

  // Returns a copy made under the lock, so a test can look through it while further notifications
  // arrive.
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  testing::Harness harness_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

}  // namespace morvane::app::extraction_testing
