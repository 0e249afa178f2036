// Inputs that make a library we call fault (fuzz/upstream/), through the
// commands the page calls: each answers with an error or a result that
// shows the damage, and the program goes on answering.
#include <gtest/gtest.h>

#include "app/operations/maintenance_test_support.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;

struct LibraryFaults : testing::CommandCase {};

TEST_F(LibraryFaults, EveryCommandAnswersAndTheProgramLivesOn) {
  std::vector<fs::path> inputs;
  for (const auto& target : fs::directory_iterator(fs::path(MORVANE_SOURCE_DIR) / "fuzz/upstream"))
    for (const auto& f : fs::directory_iterator(target.path())) inputs.push_back(f.path());
  ASSERT_FALSE(inputs.empty());
  const std::string good = vault("good.mrvn", {{"a.txt", "alive\n"}});
  int n = 0;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::string archive = t.path("in" + std::to_string(n) + "/" + input.filename().string());
    fs::create_directories(fs::path(archive).parent_path());
    fs::copy_file(input, archive);
    const Json args = {{"archivePath", archive}, {"password", "pw"}};

    Json rows = call("list_archive", args);
    EXPECT_TRUE(rows.is_array() || rows.is_string()) << rows.dump();
    Json meta = call("get_archive_metadata", args);
    EXPECT_TRUE(meta.is_object() || meta.is_string()) << meta.dump();
    // Crafted input never verifies.
    Json verified = call("verify_archive", args);
    if (!verified.is_string()) {
      EXPECT_FALSE(verified["valid"].get<bool>()) << verified.dump();
    }
    const std::string out = t.path("out" + std::to_string(n++));
    Json done =
        call("extract_archive", {{"archivePath", archive}, {"outputDir", out}, {"options", {{"password", "pw"}}}});
    if (!done.is_string()) {
      EXPECT_GT(done["failed"].get<uint64_t>(), 0u) << done.dump();
    }

    Json still = call("list_archive", {{"archivePath", good}});
    ASSERT_TRUE(still.is_array()) << still.dump();
    EXPECT_EQ(still.size(), 1u);
  }
}

}  // namespace
}  // namespace morvane::app
