#include "base/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "base/io.h"

namespace morvane::base {
namespace {

namespace fs = std::filesystem;

// The sweep removes what a killed run of ours left, and nothing else: not a
// folder a live run holds, not another name, not a link or a file that
// carries the name.
TEST(Scratch, SweepRemovesOnlyAbandonedFoldersOfOurs) {
  const fs::path dir = make_private_temp_dir("morvane_scratchtest_");
  constexpr std::string_view kPrefixes[] = {"mine_"};
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "keep") << "x";

  fs::create_directory(dir / "mine_abc123");  // abandoned: no lock held
  std::ofstream(dir / "mine_abc123" / "joined.zip") << "data";
  std::optional<ScratchFolder> live;
  live.emplace(dir, "mine_");  // held by this process
  fs::create_directory(dir / "mine_toolongname");
  fs::create_directory(dir / "other_abc123");
  fs::create_directory_symlink(elsewhere, dir / "mine_linked");
  std::ofstream(dir / "mine_file01") << "x";

  EXPECT_EQ(remove_abandoned_scratch(dir, kPrefixes, 0), 1u);
  EXPECT_FALSE(fs::exists(dir / "mine_abc123"));
  EXPECT_TRUE(fs::is_directory(live->path()));
  for (const char* kept : {"mine_toolongname", "other_abc123", "mine_linked", "mine_file01", "elsewhere/keep"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;

  // Let go, the folder goes with everything in it.
  const fs::path made = live->path();
  std::ofstream(made / "part") << "x";
  live.reset();
  EXPECT_FALSE(fs::exists(made));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvane::base
