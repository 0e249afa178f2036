#include "app/bridge/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge/dispatcher.h"
#include "app/operations/tools_test_support.h"
#include "app/testing/dispatch_harness.h"

namespace morvane::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long work held busy on the processors until the test lets it go: twelve
// of these hold every long lane while the window's own commands are called.
std::atomic<bool> g_release{false};
std::atomic<int> g_held{0};
const CommandEntry kHeldLong{{"held_long_command", CommandKind::Async}, [](const ArgReader&, CommandContext& c) {
                               return c.run_long([] {
                                 ++g_held;
                                 // Busy, as a checksum of a large file is, so the
                                 // processors are taken as well as the lane.
                                 for (volatile uint64_t spin = 0; !g_release.load(); spin = spin + 1) {
                                 }
                                 return Json("long");
                               });
                             }};

// The folder view must stay live while the processors are busy with long
// commands: listing a small folder, the drives, an archive's metadata and a
// small archive's entries each answer while twelve long commands are held
// running (none of them can finish before the quick ones have answered).
TEST(TaskRuntime, CommandsThatDrawTheWindowAnswerWhileLongWorkRuns) {
  testing::TempTree t;
  t.dir("small");
  for (int i = 0; i < 20; ++i) t.file("small/f" + std::to_string(i) + ".txt", "x");
  ASSERT_EQ(std::system(("cd " + t.path("small") + " && zip -q ../small.zip f1.txt f2.txt").c_str()), 0);

  testing::Harness h{testing::RecordingHost(0, 512)};  // sized as the window program's runtime
  const std::string small = t.path("small");
  const std::string zip = t.path("small.zip");
  struct Quick {
    const char* name;
    Json args;
  };
  const Quick quick[] = {
      {"list_directory", Json{{"path", small}}},
      {"get_system_drives", Json::object()},
      {"get_archive_metadata", Json{{"archivePath", zip}}},
      {"list_archive", Json{{"archivePath", zip}}},
      {"list_directory", Json{{"path", t.root().string()}}},
  };

  g_release = false;
  g_held = 0;
  std::atomic<int> long_done{0};
  for (int i = 0; i < 12; ++i) {
    Invocation inv{"held_long_command", Json::object(), "main", AnswerSlot([&](bool ok, std::string text) {
                     EXPECT_TRUE(ok) << text;
                     ++long_done;
                   })};
    dispatch(kHeldLong, h.host, inv);
  }
  // The limit turns a hang into a failure; no verdict rests on it.
  const auto deadline = Clock::now() + 2min;
  while (g_held < 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GE(g_held.load(), 1) << "no long command started";

  for (int round = 0; round < 3; ++round) {
    for (const auto& q : quick) {
      SCOPED_TRACE(q.name);
      auto out = h.call_with(q.name, q.args);
      EXPECT_TRUE(out.ok) << out.text;
    }
  }
  EXPECT_EQ(long_done.load(), 0) << "a held command answered";
  g_release = true;
  while (long_done.load() < 12 && Clock::now() < deadline + 2min) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(long_done.load(), 12);
}

TEST(TaskRuntime, LongWorkBeyondItsLaneWaitsItsTurn) {
  TaskRuntime rt(2, 8, 2);
  std::atomic<int> running{0}, most{0}, done{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  for (int i = 0; i < 5; ++i) {
    rt.spawn_long([&, open] {
      const int now = ++running;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      open.wait();
      --running;
      ++done;
    });
  }
  // Blocking work still runs while the lane is full.
  EXPECT_EQ(rt.spawn_blocking([] { return 7; }).get(), 7);
  // The limits turn a hang into a failure; no verdict rests on them.
  const auto deadline = Clock::now() + 2min;
  while (running.load() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(running.load(), 2);
  gate.set_value();
  while (done.load() < 5 && Clock::now() < deadline + 2min) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), 5);
  // Two ran at once, never a third, whenever the lane's threads took them.
  EXPECT_EQ(most.load(), 2);
}

}  // namespace
}  // namespace morvane::app
