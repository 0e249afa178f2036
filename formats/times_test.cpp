/*
 * Checks the time conversions at the edges of what int64 nanoseconds can hold, where a wrapped
 * result would look like a plausible date. Each limit is tested as a pair, the last value that
 * converts and the first that does not. Round trips use values the coarser format can represent,
 * since anything finer is cut off on the way.
 */
#include "formats/times.h"

#include <gtest/gtest.h>

namespace morvane::formats {
namespace {

TEST(Times, FiletimeNeverWraps) {
  // 92233720368547758 ticks of 100 ns are 9223372036854775800 ns, 7 below INT64_MAX, so one more
  // tick on either side has no answer. The last row is the first tick count that a plain cast to
  // int64 would make negative.
  struct Case {
    uint64_t filetime;
    std::optional<int64_t> ns;
  } cases[] = {
      {kFiletimeUnixEpoch, 0},
      {kFiletimeUnixEpoch + 1, 100},
      {kFiletimeUnixEpoch - 1, -100},
      {0, std::nullopt},  // 1601 lies before what nanoseconds since 1970 can hold
      {kFiletimeUnixEpoch - 92233720368547758ull, -9223372036854775800},  // the earliest that fits
      {kFiletimeUnixEpoch - 92233720368547759ull, std::nullopt},
      {kFiletimeUnixEpoch + 92233720368547758ull, 9223372036854775800},  // the last that fits
      {kFiletimeUnixEpoch + 92233720368547759ull, std::nullopt},
      {UINT64_MAX, std::nullopt},
      {uint64_t(INT64_MAX) + 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(filetime_to_ns(c.filetime), c.ns) << c.filetime;
  EXPECT_EQ(ns_to_filetime(0), kFiletimeUnixEpoch);
  EXPECT_EQ(ns_to_filetime(INT64_MIN), kFiletimeUnixEpoch - 92233720368547758ull);
  EXPECT_EQ(ns_to_filetime(-1700000000000000000), kFiletimeUnixEpoch - 17000000000000000ull);  // 1916
  // Survives unchanged because the value is a multiple of 100 ns.
  EXPECT_EQ(*filetime_to_ns(ns_to_filetime(1700000000123456700)), 1700000000123456700);
}

TEST(Times, UnixSecondsBeyondRangeHaveNoAnswer) {
  EXPECT_EQ(unix_time_to_ns(-1, 500'000'000), -500'000'000);
  // INT64_MIN is reached only because the parts are rebalanced before multiplying; one nanosecond
  // less must fail in the addition instead.
  EXPECT_EQ(unix_time_to_ns(-9223372037, 145'224'192), INT64_MIN);
  EXPECT_EQ(unix_time_to_ns(-9223372037, 145'224'191), std::nullopt);
  EXPECT_EQ(unix_time_to_ns(9223372036, 854'775'807), INT64_MAX);
  EXPECT_EQ(unix_time_to_ns(9223372036, 854'775'808), std::nullopt);
  EXPECT_EQ(unix_time_to_ns(INT64_MAX), std::nullopt);
  EXPECT_EQ(unix_time_to_ns(INT64_MIN), std::nullopt);
}

TEST(Times, DosDateAndTimeBothWays) {
  // 2024-02-29 13:45:58
  const uint16_t date = uint16_t((2024 - 1980) << 9 | 2 << 5 | 29), time = uint16_t(13 << 11 | 45 << 5 | 29);
  EXPECT_EQ(dos_time_to_ns(time, date), int64_t(1709214358) * 1000000000);
  // The fraction of a second is dropped, and the even second 58 is stored as 29, so the same pair
  // comes back.
  EXPECT_EQ(ns_to_dos_time(int64_t(1709214358) * 1000000000 + 999999999), std::pair(time, date));
  EXPECT_EQ(dos_time_to_ns(0, 0), std::nullopt);                                       // month 0
  EXPECT_EQ(dos_time_to_ns(uint16_t(24 << 11), uint16_t(1 << 5 | 1)), std::nullopt);   // hour 24
  EXPECT_EQ(ns_to_dos_time(0), std::pair(uint16_t(0), uint16_t(1 << 5 | 1)));          // before 1980
  EXPECT_EQ(ns_to_dos_time(INT64_MAX), std::pair(uint16_t(0), uint16_t(1 << 5 | 1)));  // after 2107
}

}  // namespace
}  // namespace morvane::formats
