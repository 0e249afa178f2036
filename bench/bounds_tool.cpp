// Seconds and cancel latency of the shared loops on crafted inputs, for
// people to read: the tests judge the same runs by memory, bytes written,
// processor time and work after a cancel, never by the clock.
//
//   morvane_bounds_bench [--cancel-after SECONDS] ARCHIVE...
//
// Each archive is listed, tested and extracted in a child process; with
// --cancel-after (default 1), testing and extracting are run a second time
// with the cancel pressed that long after the archive is open, and the
// time from the cancel to the answer is printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io.h"
#include "formats/testing/bounds.h"

namespace fs = std::filesystem;
using namespace morvane::formats::testing;

namespace {

void print(const fs::path& archive, Loop loop, const Measured& m, bool cancelled_run) {
  std::printf("%-40s %-7s %-9s %8.3f s %8.2f cpu-s %9.1f MiB %12llu entries", archive.filename().c_str(),
              loop_name(loop), cancelled_run ? "cancel" : "whole", m.seconds, m.processor,
              double(m.peak_bytes) / (1 << 20), static_cast<unsigned long long>(m.entries));
  if (!m.finished)
    std::printf("  no answer");
  else if (m.pressed)
    std::printf("  answered %.3f s after the cancel (%.2f cpu-s)", m.seconds_after_cancel, m.processor_after_cancel);
  else
    std::printf("  %s", m.ok ? "ok" : m.text);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double cancel_after = 1;
  std::vector<fs::path> archives;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cancel-after") == 0 && i + 1 < argc)
      cancel_after = std::atof(argv[++i]);
    else
      archives.emplace_back(argv[i]);
  }
  if (archives.empty()) {
    std::fprintf(stderr, "usage: morvane_bounds_bench [--cancel-after SECONDS] ARCHIVE...\n");
    return 2;
  }
  const fs::path scratch = morvane::base::make_private_temp_dir("morvane_bounds_");
  for (const auto& archive : archives) {
    for (Loop loop : {Loop::List, Loop::Test, Loop::Extract}) {
      for (bool cancelled_run : {false, true}) {
        if (cancelled_run && (loop == Loop::List || cancel_after <= 0)) continue;
        const fs::path out = scratch / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        const CancelAt at{0, cancelled_run ? cancel_after : 0};
        print(archive, loop, measure(loop, archive, out, at), cancelled_run);
      }
    }
  }
  fs::remove_all(scratch);
  return 0;
}
