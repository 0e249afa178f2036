#include "app/bridge/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge/dispatcher.h"
#include "app/operations/tools_test_support.h"
#include "app/testing/dispatch_harness.h"

namespace morvane::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The folder view must stay live while the processors are busy with long
// commands: listing a small folder, the drives, an archive's metadata and a
// small archive's entries each answer within 200 ms while twelve checksum
// runs of a large file hold every processor.
TEST(TaskRuntime, CommandsThatDrawTheWindowAnswerWhileLongWorkRuns) {
  testing::TempTree t;
  const std::string big = t.file("big.bin");
  {
    // A hole reads as zeros without touching the disk: the load is the
    // processors' alone, as with a file in the page cache.
    const int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(256) << 20), 0);
    ::close(fd);
  }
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
  // What a first call sets up once (tables, the pools' threads) is not
  // what is measured.
  for (const auto& q : quick) ASSERT_TRUE(h.call_with(q.name, q.args).ok) << q.name;

  std::atomic<int> long_done{0};
  for (int i = 0; i < 12; ++i) {
    Invocation inv{"calculate_file_checksums", Json{{"path", big}}, "main", AnswerSlot([&](bool ok, std::string text) {
                     EXPECT_TRUE(ok) << text;
                     ++long_done;
                   })};
    ASSERT_TRUE(invoke_handler(h.host, inv));
  }
  std::this_thread::sleep_for(300ms);  // every long run under way

  auto slowest = Clock::duration::zero();
  for (int round = 0; round < 3; ++round) {
    for (const auto& q : quick) {
      SCOPED_TRACE(q.name);
      const auto start = Clock::now();
      auto out = h.call_with(q.name, q.args);
      const auto took = Clock::now() - start;
      EXPECT_TRUE(out.ok) << out.text;
      EXPECT_LT(took, 200ms) << std::chrono::duration<double, std::milli>(took).count() << " ms";
      slowest = std::max(slowest, took);
    }
  }
  // The answers came while the long work was still running.
  EXPECT_LT(long_done.load(), 12);
  std::cout << "slowest answer under load: " << std::chrono::duration<double, std::milli>(slowest).count()
            << " ms; long runs finished meanwhile: " << long_done.load() << " of 12\n";
  while (long_done.load() < 12) std::this_thread::sleep_for(20ms);
}

TEST(TaskRuntime, LongWorkBeyondItsLaneWaitsItsTurn) {
  TaskRuntime rt(2, 8, 2);
  std::atomic<int> running{0}, most{0}, done{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  for (int i = 0; i < 5; ++i) {
    rt.spawn_long([&, open] {
      most = std::max(most.load(), ++running);
      open.wait();
      --running;
      ++done;
    });
  }
  // Blocking work still runs while the lane is full.
  EXPECT_EQ(rt.spawn_blocking([] { return 7; }).get(), 7);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(running.load(), 2);
  gate.set_value();
  while (done.load() < 5) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(most.load(), 2);
}

}  // namespace
}  // namespace morvane::app
