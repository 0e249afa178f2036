// The one place where the time stamps foreign archives store are converted
// to and from nanoseconds since 1970-01-01 UTC: Unix seconds, Windows
// FILETIME (7z, RAR, ZIP's NTFS field, compound files) and MS-DOS date and
// time (ZIP, RAR). Stored times are outside input: a value whose
// nanoseconds do not fit in 64 bits (before 1677 or after 2262) has no
// answer rather than an overflowed one.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace morvane::formats {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

// Seconds and a nanosecond part since 1970.
std::optional<int64_t> unix_time_to_ns(int64_t seconds, int64_t nanoseconds = 0);
// Windows FILETIME: 100 ns ticks since 1601.
std::optional<int64_t> filetime_to_ns(uint64_t filetime);
// MS-DOS date and time (local time read as UTC, two-second steps); no
// answer for an impossible date.
std::optional<int64_t> dos_time_to_ns(uint16_t time, uint16_t date);

// For writing. Never wraps: every int64 nanosecond count lies after 1601.
uint64_t ns_to_filetime(int64_t ns);
// {time, date}; outside what the format covers (1980 to 2107) its earliest
// time, 1980-01-01 00:00:00.
std::pair<uint16_t, uint16_t> ns_to_dos_time(int64_t ns);

}  // namespace morvane::formats
