#include "app/shell/event_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane::app {
namespace {

using Strings = std::vector<std::string>;

TEST(EventQueue, KeepsTheNewestStateAndEveryOneOffInOrder) {
  EventQueue q;
  EXPECT_TRUE(q.push("p", "p1", true));  // first message: schedule
  EXPECT_FALSE(q.push("drop", "d1", false));
  EXPECT_FALSE(q.push("p", "p2", true));
  EXPECT_FALSE(q.push("p_pct", "%2", true));
  EXPECT_FALSE(q.push("drop", "d2", false));
  EXPECT_FALSE(q.push("p", "p3", true));
  EXPECT_FALSE(q.push("p_pct", "%3", true));
  // p1 and p2 gave way to p3, which comes after d2, the last message sent
  // before it; both one-off drops stay.
  EXPECT_EQ(q.take(100), (Strings{"d1", "d2", "p3", "%3"}));
  EXPECT_FALSE(q.finished());
}

TEST(EventQueue, OneDeliveryAtATimeAndNothingLeftBehind) {
  EventQueue q;
  EXPECT_TRUE(q.push("a", "1", false));
  EXPECT_EQ(q.take(100), Strings{"1"});
  // Sent while the delivery is under way: no second delivery is scheduled,
  // the running one is told to go on.
  EXPECT_FALSE(q.push("a", "2", false));
  EXPECT_FALSE(q.push("s", "s1", true));
  EXPECT_TRUE(q.finished());
  EXPECT_EQ(q.take(1), Strings{"2"});
  EXPECT_TRUE(q.finished());
  // A state taken out of the queue no longer absorbs the next one.
  EXPECT_EQ(q.take(1), Strings{"s1"});
  EXPECT_FALSE(q.push("s", "s2", true));
  EXPECT_TRUE(q.finished());
  EXPECT_EQ(q.take(5), Strings{"s2"});
  EXPECT_FALSE(q.finished());
  EXPECT_TRUE(q.push("s", "s3", true));  // idle again: schedule
}

TEST(EventQueue, ManySendersNeverLoseTheLastStateOrAOneOff) {
  EventQueue q;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&q, t] {
      const std::string name = "progress" + std::to_string(t);
      for (int i = 0; i <= 10000; ++i) q.push(name, name + ":" + std::to_string(i), true);
      q.push("done", "done" + std::to_string(t), false);
    });
  for (auto& s : senders) s.join();
  auto got = q.take(1000);
  EXPECT_EQ(got.size(), 8u);  // four newest states, four one-offs
  for (int t = 0; t < 4; ++t) {
    const std::string name = "progress" + std::to_string(t);
    EXPECT_NE(std::find(got.begin(), got.end(), name + ":10000"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "done" + std::to_string(t)), got.end());
  }
}

}  // namespace
}  // namespace morvane::app
