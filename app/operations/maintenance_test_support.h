// Helpers of the maintenance command tests: commands called as the page
// calls them, vaults written by the real writer, and a write failure made to
// happen in the middle of a command.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/operations/tools_test_support.h"
#include "app/testing/dispatch_harness.h"
#include "engine/writer.h"
#include "engine/writer_state.h"
#include "formats/test_support.h"

namespace morvane::app::testing {

struct CommandCase : ::testing::Test {
  Harness h;
  TempTree t;

  // The answer as JSON; a failure as "failed: <text>".
  Json call(const std::string& name, const Json& args) {
    auto out = h.call(name, args.dump());
    if (!out.ok) return Json("failed: " + out.text);
    return Json::parse(out.text);
  }

  // A vault of (name, content) pairs written by the engine's writer.
  std::string vault(const std::string& rel, const std::vector<std::pair<std::string, std::string>>& files,
                    vault::EccLevel ecc = vault::EccLevel::None, std::optional<std::string> password = {},
                    vault::Codec codec = vault::Codec::Store) {
    std::vector<vault::InputItem> items;
    int k = 0;
    for (const auto& [name, data] : files) items.push_back({t.file("vault_in/" + std::to_string(k++), data), name});
    vault::WriterState st;
    st.options.codec = codec;
    st.options.ecc_level = ecc;
    st.password = std::move(password);
    vault::write_vault_file(t.path(rel), items, st);
    return t.path(rel);
  }
};

// While it lives, writing any file past `limit` bytes fails (EFBIG): a disk
// that fills up in the middle of a command, whatever file the command writes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// Names in a folder, for "nothing was left behind".
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Flips one byte inside the first occurrence of `marker` in the file.
inline void damage_at(const std::string& path, const std::string& marker) {
  std::string bytes = read_file(path);
  const size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  bytes[at + marker.size() / 2] ^= 0x55;
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string shq(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command; its exit status.
inline int sh(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace morvane::app::testing
