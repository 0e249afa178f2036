// Runs an archive through the shared listing, testing and extraction loops
// in a child process and counts what that took: peak memory, bytes
// written, entries met, processor time, and the work done after a cancel.
// The tests of crafted inputs judge every reader by these counts; the
// bench (bench/bounds) prints the same runs' seconds for people to read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/crew.h"
#include "base/error.h"
#include "base/output.h"
#include "base/testing/processor_time.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/volume_set.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own interface (its header comes with clang only).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace morvane::formats::testing {

namespace fs = std::filesystem;

// A child past this is stopped at once, so a reader that regresses fails
// its test instead of the machine.
inline constexpr uint64_t kMemoryStop = 1ull << 30;

enum class Loop { List, Test, Extract };

inline const char* loop_name(Loop loop) {
  return loop == Loop::List ? "list" : loop == Loop::Test ? "test" : "extract";
}

// When the cancel is pressed: after the entry numbered `entry` is met (a
// point in the work, the same on every machine), or `seconds` after the
// archive is open (a point in time, for the bench's latency figures).
struct CancelAt {
  uint64_t entry = 0;
  double seconds = 0;
  bool set() const { return entry > 0 || seconds > 0; }
};

struct Measured {
  bool ok = false;            // the loop ended without an error
  bool format_error = false;  // it ended in the reader's own error
  bool cancelled = false;     // it ended in the cancel
  bool finished = true;       // false: killed after the hang limit
  char text[240] = {};        // the error's text
  uint64_t peak_bytes = 0;
  uint64_t written = 0;  // bytes below the output folder afterwards
  uint64_t entries = 0;  // entries the loop met
  double processor = 0;  // processor seconds of every thread of the child
  bool pressed = false;  // the cancel was pressed
  // The work done after the cancel was pressed.
  uint64_t entries_after_cancel = 0;
  int64_t files_after_cancel = 0;  // files that appeared below the output folder
  // Threads that may each be finishing one piece of work when the cancel
  // comes: the crew's and the caller's.
  uint64_t threads = 0;
  double processor_after_cancel = 0;
  // Figures for people, never for a verdict: a busy machine stretches them.
  double seconds = 0;
  double seconds_after_cancel = -1;
};

namespace bounds_detail {

inline int report_fd = -1;

// Answers for a child stopped on its way past kMemoryStop.
[[noreturn]] inline void stop_over_memory(uint64_t peak) {
  Measured m;
  std::strncpy(m.text, "stopped: memory beyond the stop", sizeof m.text - 1);
  m.peak_bytes = peak;
  if (write(report_fd, &m, sizeof m) != ssize_t(sizeof m)) _exit(2);
  _exit(0);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory resident for a while, so its process
// size says little: live heap bytes are counted instead.
inline std::atomic<int64_t> live{0}, peak{0};
inline void on_malloc(const volatile void*, size_t size) {
  int64_t now = live.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
  for (int64_t p = peak.load(std::memory_order_relaxed); now > p && !peak.compare_exchange_weak(p, now);) {
  }
  // Frees of blocks taken before counting began can leave the count below
  // zero, so it is compared signed.
  if (now > int64_t(kMemoryStop)) stop_over_memory(uint64_t(now));
}
inline void on_free(const volatile void* p) {
  live.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
inline void start_counting() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
inline uint64_t peak_bytes() { return uint64_t(std::max<int64_t>(peak.load(), 0)); }
#else
inline uint64_t status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  return 0;
}
inline uint64_t rss_at_start = 0;
inline void start_counting() {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from here
  rss_at_start = status_kib("VmRSS:");
  rlimit r{};
  r.rlim_cur = r.rlim_max = (status_kib("VmSize:") << 10) + kMemoryStop;
  setrlimit(RLIMIT_AS, &r);
}
inline uint64_t peak_bytes() {
  uint64_t hwm = status_kib("VmHWM:");
  return hwm > rss_at_start ? (hwm - rss_at_start) << 10 : 0;
}
#endif

struct Tree {
  uint64_t bytes = 0, files = 0;
};
inline Tree tree_below(const fs::path& dir) {
  Tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    ++t.files;
    t.bytes += it->file_size(type_ec);
  }
  return t;
}

using Clock = std::chrono::steady_clock;

// The child's side: runs the loop, pressing the cancel where `at` says.
inline Measured run_child(Loop loop, const fs::path& archive, const fs::path& out, CancelAt at, bool count_memory) {
  Measured m;
  std::atomic<bool> cancel{false}, opened{false}, done{false};
  std::atomic<uint64_t> met{0}, met_at_press{0};
  int64_t files_at_press = 0;
  double processor_at_press = 0;
  Clock::time_point pressed_at;
  auto press = [&] {
    processor_at_press = base::testing::process_processor_seconds();
    met_at_press = met.load();
    pressed_at = Clock::now();
    cancel = true;
    // Counted once the flag is set: a thread that looks at it after that
    // creates nothing more, so what appears from here on is work the
    // loop did past its cancel (less whatever threads already under way
    // finish while the count runs, which the bound allows them anyway).
    if (loop == Loop::Extract) files_at_press = int64_t(tree_below(out).files);
  };
  auto meet = [&] {
    const uint64_t n = ++met;
    if (at.entry && n == at.entry) press();
  };
  std::thread presser;
  if (at.seconds > 0) {
    presser = std::thread([&] {
      while (!done && !opened) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto when = Clock::now() + std::chrono::duration<double>(at.seconds);
      while (!done && Clock::now() < when) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!done) press();
    });
  }
  LoopOptions options;
  options.cancel = &cancel;
  options.reached = [&](const Entry&, uint64_t) { meet(); };
  if (count_memory) start_counting();
  const double processor_at_start = base::testing::process_processor_seconds();
  const auto t0 = Clock::now();
  // The reader is closed once the counts are taken: under the sanitizer
  // its one large free (the entry table of millions of entries) makes the
  // sanitizer recycle the blocks the loop freed, work no release build does.
  std::unique_ptr<ArchiveReader> reader;
  try {
    reader = open_archive(archive);
    opened = true;
    if (loop == Loop::List) {
      list_archive(
          *reader, [&](const Entry&, uint64_t) { meet(); }, options);
    } else if (loop == Loop::Test) {
      test_archive(*reader, {}, options);
    } else {
      base::OutputFolder folder(out);
      ExtractOptions extract;
      static_cast<LoopOptions&>(extract) = options;
      // Bounded by the input as both programs bound it.
      bound_by_input(extract, *reader, archive, false);
      extract_archive(*reader, folder, extract);
    }
    m.ok = true;
  } catch (const FormatError& e) {
    m.format_error = true;
    std::strncpy(m.text, e.what(), sizeof m.text - 1);
  } catch (const base::ArchiveError& e) {
    m.cancelled = e.is_io(base::IoKind::Interrupted);
    std::strncpy(m.text, e.what(), sizeof m.text - 1);
  } catch (const std::exception& e) {
    std::strncpy(m.text, e.what(), sizeof m.text - 1);
  }
  const auto t1 = Clock::now();
  const double processor_at_end = base::testing::process_processor_seconds();
  done = true;
  if (presser.joinable()) presser.join();
  m.seconds = std::chrono::duration<double>(t1 - t0).count();
  m.processor = processor_at_end - processor_at_start;
  m.entries = met;
  if (cancel) {
    m.pressed = true;
    m.entries_after_cancel = met - met_at_press;
    m.processor_after_cancel = processor_at_end - processor_at_press;
    m.seconds_after_cancel = std::chrono::duration<double>(t1 - pressed_at).count();
    if (loop == Loop::Extract) m.files_after_cancel = int64_t(tree_below(out).files) - files_at_press;
  }
  if (count_memory) m.peak_bytes = peak_bytes();
  // Asked here, not by the parent: a crew made before a fork has no
  // threads in the child.
  m.threads = base::Crew::shared().concurrency();
  return m;
}

}  // namespace bounds_detail

// Runs one loop over `archive` (extracting below `out`) in a child; a child
// that has not answered after `hang_seconds` is killed and reported
// unfinished, so a hang fails instead of holding the run.
inline Measured measure(Loop loop, const fs::path& archive, const fs::path& out, CancelAt at = {},
                        bool count_memory = true, int hang_seconds = 600) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    bounds_detail::report_fd = fds[1];
    const Measured m = bounds_detail::run_child(loop, archive, out, at, count_memory);
    if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  pollfd p{fds[0], POLLIN, 0};
  if (poll(&p, 1, hang_seconds * 1000) == 1 && read(fds[0], &m, sizeof m) == ssize_t(sizeof m)) {
    m.finished = true;
  } else {
    kill(pid, SIGKILL);
    m = Measured{};
    m.finished = false;
  }
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  if (loop == Loop::Extract) m.written = bounds_detail::tree_below(out).bytes;
  return m;
}

}  // namespace morvane::formats::testing
