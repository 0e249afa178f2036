#include "base/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace morvane::base {
namespace {

using namespace std::chrono_literals;

// A file job that occupies the only crew thread and waits for a chunk
// decode queued behind it: the thread that waits for the group must run the
// decode, or nobody ever does.
TEST(CrewTest, WaitingThreadRunsTheUrgentWorkAJobWaitsFor) {
  Crew crew(1);
  CrewGroup group(crew);
  std::atomic<bool> decoded{false}, started{false};
  group.run([&] {
    started = true;
    crew.run([&] { decoded = true; }, true);
    while (!decoded) std::this_thread::sleep_for(1ms);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  int ticks = 0;
  group.wait_below(1, [&] { ++ticks; });
  EXPECT_TRUE(decoded);
  EXPECT_GE(ticks, 1);
  EXPECT_EQ(group.pending(), 0u);
}

// The waiting thread never starts a queued whole job of its own (it would
// stop handing out work for as long as that job runs); it returns as soon as
// the group is below the limit, and rethrows a job's failure once all ended.
TEST(CrewTest, WaitBelowLeavesOrdinaryJobsToTheCrew) {
  Crew crew(1);
  CrewGroup group(crew);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  std::atomic<bool> release{false};
  group.run([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  for (int i = 0; i < 3; ++i)
    group.run([&] {
      if (std::this_thread::get_id() == caller) ++on_caller;
    });
  group.run([] { throw std::runtime_error("job failed"); });
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  group.wait_below(3, {});
  EXPECT_LT(group.pending(), 3u);
  EXPECT_THROW(group.wait_below(1, {}), std::runtime_error);
  releaser.join();
  EXPECT_EQ(on_caller, 0);
}

}  // namespace
}  // namespace morvane::base
