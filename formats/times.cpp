#include "formats/times.h"

#include <chrono>

namespace morvane::formats {

std::optional<int64_t> unix_time_to_ns(int64_t seconds, int64_t nanoseconds) {
  int64_t ns;
  if (__builtin_mul_overflow(seconds, int64_t(1'000'000'000), &ns)) return std::nullopt;
  if (__builtin_add_overflow(ns, nanoseconds, &ns)) return std::nullopt;
  return ns;
}

std::optional<int64_t> filetime_to_ns(uint64_t filetime) {
  // Split into seconds first: the tick count itself may exceed int64.
  int64_t seconds = int64_t(filetime / 10'000'000) - int64_t(kFiletimeUnixEpoch / 10'000'000);
  return unix_time_to_ns(seconds, int64_t(filetime % 10'000'000) * 100);
}

std::optional<int64_t> dos_time_to_ns(uint16_t time, uint16_t date) {
  using namespace std::chrono;
  year_month_day ymd{year{1980 + (date >> 9)}, month{unsigned(date >> 5) & 15}, day{unsigned(date) & 31}};
  unsigned h = time >> 11, mi = (time >> 5) & 63, s = (time & 31) * 2;
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
  return duration_cast<nanoseconds>(tp.time_since_epoch()).count();
}

}  // namespace morvane::formats
