/*
 * Converts stored time stamps to signed 64-bit nanoseconds since 1970 and back, without shared
 * state. The reading side returns nullopt for a value that does not fit or names no real date,
 * while the writing side falls back to the earliest time of its format. FILETIME input passes
 * through unix_time_to_ns, so one pair of overflow checks decides the range for both.
 */
#include "formats/times.h"

#include <chrono>

namespace morvane::formats {

std::optional<int64_t> unix_time_to_ns(int64_t seconds, int64_t nanoseconds) {
  // Before 1970 the two parts pull apart; joined first, the earliest
  // second that fits (1677) still converts.
  if (seconds < 0 && nanoseconds > 0) {
    // For -9223372037 s and 145224192 ns this gives -9223372036 s and -854775808 ns, which add up
    // to exactly INT64_MIN.
    ++seconds;
    nanoseconds -= 1'000'000'000;
  }
  int64_t ns;
  if (__builtin_mul_overflow(seconds, int64_t(1'000'000'000), &ns)) return std::nullopt;
  if (__builtin_add_overflow(ns, nanoseconds, &ns)) return std::nullopt;
  return ns;
}

std::optional<int64_t> filetime_to_ns(uint64_t filetime) {
  // Split into seconds first: the tick count itself may exceed int64.
  int64_t seconds = int64_t(filetime / 10'000'000) - int64_t(kFiletimeUnixEpoch / 10'000'000);
  // The epoch is a whole number of seconds, so one tick before 1970 becomes -1 s and 999999900 ns,
  // hence -100 ns.
  return unix_time_to_ns(seconds, int64_t(filetime % 10'000'000) * 100);
}

std::optional<int64_t> dos_time_to_ns(uint16_t time, uint16_t date) {
  using namespace std::chrono;
  year_month_day ymd{year{1980 + (date >> 9)}, month{unsigned(date >> 5) & 15}, day{unsigned(date) & 31}};
  unsigned h = time >> 11, mi = (time >> 5) & 63, s = (time & 31) * 2;
  // The bit fields hold more than a clock does: month 0 fits, and five bits of seconds double to
  // as much as 62.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
  return duration_cast<nanoseconds>(tp.time_since_epoch()).count();
}

uint64_t ns_to_filetime(int64_t ns) {
  int64_t ft = ns / 100 + int64_t(kFiletimeUnixEpoch);
  return ft < 0 ? 0 : uint64_t(ft);
}

std::pair<uint16_t, uint16_t> ns_to_dos_time(int64_t ns) {
  using namespace std::chrono;
  sys_time<nanoseconds> tp{nanoseconds(ns)};
  auto day_point = floor<days>(tp);
  year_month_day ymd{day_point};
  hh_mm_ss<nanoseconds> t{tp - day_point};
  int y = int(ymd.year());
  // The year has only seven bits, so it is checked before the shift; 1 << 5 | 1 is January 1 of
  // year 0.
  if (y < 1980 || y > 2107) return {0, uint16_t(1 << 5 | 1)};
  uint16_t time = uint16_t(t.hours().count() << 11 | t.minutes().count() << 5 | t.seconds().count() / 2);
  uint16_t date = uint16_t((y - 1980) << 9 | unsigned(ymd.month()) << 5 | unsigned(ymd.day()));
  return {time, date};
}

}  // namespace morvane::formats
