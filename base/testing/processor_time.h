// Processor time, for tests that judge what a piece of work costs: a busy
// machine stretches the clock on the wall, not the processor time the work
// takes, so a verdict on it holds on any machine that is not broken.
#pragma once

#include <sys/resource.h>

namespace morvane::base::testing {

inline double seconds_of(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every thread of this process so far.
inline double process_processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds_of(u);
}

}  // namespace morvane::base::testing
