#include "app/operations/drag.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/operations/archive_access.h"
#include "engine/vault_test_support.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using vault::testing::ScratchDir;

class ArchiveDrag : public ScratchDir {
 protected:
  // A ZIP archive of `names` (in that order), each holding its own name.
  std::string zip_of(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) {
      put("src/" + n, "from " + n);
      list += " '" + n + "'";
    }
    const std::string zip = (dir_ / "a.zip").string();
    EXPECT_EQ(std::system(("cd '" + (dir_ / "src").string() + "' && zip -q -nw '" + zip + "'" + list).c_str()), 0);
    return zip;
  }
  static std::optional<uint64_t> plenty(const fs::path&) { return uint64_t(1) << 40; }
};

// Entries whose names clean to one name are each offered where they were
// written: never another entry's file, none left out.
TEST_F(ArchiveDrag, CollidingEntriesAreOfferedAsWritten) {
  const std::string zip = zip_of({"a:b", "a_b", "c?.txt", "c_.txt", "plain.txt"});
  const fs::path items = dir_ / "drag" / "items";
  fs::create_directories(items.parent_path());
  std::atomic<bool> cancel{false};
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> offered;  // below the folder, with the content "from {entry}" in order
  } cases[] = {
      {{"a:b", "a_b"}, {"a_b", "a_b (2)"}},
      {{"a_b"}, {"a_b"}},  // alone, it keeps its own name
      {{"c_.txt", "c?.txt", "plain.txt"}, {"c_ (2).txt", "c_.txt", "plain.txt"}},
  };
  for (const auto& c : cases) {
    const auto list = prepare_archive_drag(items, zip, c.entries, std::nullopt, cancel, extract_entries, plenty);
    ASSERT_EQ(list.size(), c.offered.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i], (items / c.offered[i]).string());
      EXPECT_EQ(slurp(list[i]), "from " + c.entries[i]) << list[i];
    }
  }
}

TEST_F(ArchiveDrag, NoRoomFailsBeforeWritingAnything) {
  const std::string zip = zip_of({"plain.txt"});
  const fs::path items = dir_ / "drag" / "items";
  fs::create_directories(items.parent_path());
  std::atomic<bool> cancel{false};
  bool extracted = false;
  auto extract = [&](auto&&...) {
    extracted = true;
    return std::vector<std::string>{};
  };
  const std::vector<std::string> entries = {"plain.txt"};
  try {
    prepare_archive_drag(items, zip, entries, std::nullopt, cancel, extract,
                         [](const fs::path&) { return std::optional<uint64_t>(5); });
    FAIL() << "no room, yet prepared";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Insufficient disk space on destination")) << e.what();
  }
  EXPECT_FALSE(extracted);
  EXPECT_TRUE(!fs::exists(items) || fs::is_empty(items));
}

}  // namespace
}  // namespace morvane::app
