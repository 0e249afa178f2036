#include "app/platform/process_scratch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "engine/vault_test_support.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using vault::testing::ScratchDir;

// Runs `work` in a child that then dies without any exit handler, as a
// killed program does.
void in_killed_child(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Points the temporary folder and the records at the test's own folder.
class Leftovers : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    tmp_ = dir_ / "tmp";
    state_ = dir_ / "state";
    fs::create_directories(tmp_);
    for (const char* name : {"TMPDIR", "XDG_STATE_HOME"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_STATE_HOME");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    ScratchDir::TearDown();
  }
  size_t clean() { return remove_stale_leftovers(tmp_, pending_records_folder(), 0); }
  fs::path tmp_, state_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(Leftovers, FoldersOfAKilledRunGoAndLiveOnesStay) {
  fs::path dead;
  in_killed_child([&] {
    auto* folder = new ProcessScratchFolder(kPreviewFolderPrefix);
    spit(folder->path() / "decrypted.txt", "secret");
  });
  for (const auto& e : fs::directory_iterator(tmp_)) dead = e.path();
  ASSERT_FALSE(dead.empty());

  auto* live = new ProcessScratchFolder(kDragFolderPrefix);
  const fs::path mine = live->path();
  spit(mine / "item.txt", "in use");
  // Not ours: another prefix, a link bearing our prefix.
  fs::create_directories(tmp_ / "other_folder");
  fs::create_directories(dir_ / "target");
  spit(dir_ / "target" / "keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "target", tmp_ / "morvane_drag_link");

  EXPECT_EQ(clean(), 1u);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_EQ(slurp(mine / "item.txt"), "in use");
  EXPECT_TRUE(fs::exists(tmp_ / "other_folder"));
  EXPECT_EQ(slurp(dir_ / "target" / "keep.txt"), "keep");
  // A folder younger than the settling time is left alone even unlocked.
  in_killed_child([] { (new ProcessScratchFolder(kPreviewFolderPrefix))->path(); });
  EXPECT_EQ(remove_stale_leftovers(tmp_, pending_records_folder(), 3600), 0u);
  live->remove();
  EXPECT_FALSE(fs::exists(mine));
}

TEST_F(Leftovers, TemporariesOfAKilledEditGo) {
  const fs::path dead_temp = put("archives/.big.zip.morvane-0123456789ab.tmp", std::string(1000, 'x'));
  const fs::path live_temp = put("archives/.other.zip.morvane-ba9876543210.tmp", "still being written");
  const fs::path not_a_temp = put("archives/notes.txt", "mine");
  in_killed_child([&] {
    new PendingTemporary(dead_temp);
    new PendingTemporary(not_a_temp);  // a record can only ever remove an edit's temporary
  });
  std::optional<PendingTemporary> live(std::in_place, live_temp);
  EXPECT_EQ(clean(), 1u);
  EXPECT_FALSE(fs::exists(dead_temp));
  EXPECT_TRUE(fs::exists(live_temp));
  EXPECT_EQ(slurp(not_a_temp), "mine");
  // The records of the dead run are gone; the live one stays until done.
  size_t records = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(pending_records_folder())) ++records;
  EXPECT_EQ(records, 1u);
  live.reset();
  EXPECT_TRUE(fs::is_empty(pending_records_folder()));
  EXPECT_TRUE(fs::exists(live_temp));  // finished writes remove their own files
}

}  // namespace
}  // namespace morvane::app
