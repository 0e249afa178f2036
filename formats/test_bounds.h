// Runs an archive through the shared listing, testing and extraction loops
// in a child process and measures what that took: peak memory, bytes
// written and seconds. The tests of crafted inputs check every reader
// against the same bounds with it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own interface (its header comes with clang only).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace morvane::formats::testing {

// What one crafted input may cost, whatever it declares.
inline constexpr uint64_t kMemoryBound = 256ull << 20;
inline constexpr uint64_t kWriteBound = 256ull << 20;
inline constexpr double kSecondsBound = 10;
// A child past this is stopped at once, so a reader that regresses fails
// its test instead of the machine.
inline constexpr uint64_t kMemoryStop = 1ull << 30;

enum class Loop { List, Test, Extract };

struct Measured {
  bool ok = false;            // the loop ended without an error
  bool format_error = false;  // it ended in the reader's own error
  char text[240] = {};        // the error's text
  uint64_t peak_bytes = 0;
  uint64_t written = 0;
  double seconds = 0;
  bool finished = true;      // false: killed after the time limit
  bool cancelled = false;    // it ended in the cancel
  double after_cancel = -1;  // seconds from the cancel to the answer; -1: no cancel was pressed
};

namespace bounds_detail {

inline int report_fd = -1;

// Answers for a child stopped on its way past kMemoryStop.
[[noreturn]] inline void stop_over_memory(uint64_t peak) {
  Measured m;
  std::strncpy(m.text, "stopped: memory beyond the stop", sizeof m.text - 1);
  m.peak_bytes = peak;
  m.seconds = -1;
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

inline uint64_t bytes_below(const fs::path& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) n += it->file_size(ec);
  return n;
}

// Set once the archive is open: opening does not look at the cancel, so a
// cancel is pressed only after it.
inline std::atomic<bool> opened{false};

// The reader is left open for the caller to close once the clock has
// stopped: under the sanitizer its one large free (the entry table of a
// million entries) makes the sanitizer recycle the quarantined blocks the
// loop freed, 0.4-0.8 s on two busy cores that no release build spends.
inline void run_loop(Loop loop, const fs::path& archive, const fs::path& out, const LoopOptions& options, Measured& m,
                     std::unique_ptr<ArchiveReader>& reader) {
  try {
    reader = open_archive(archive);
    opened = true;
    if (loop == Loop::List) {
      list_archive(
          *reader, [](const Entry&, uint64_t) {}, options);
    } else if (loop == Loop::Test) {
      test_archive(*reader, {}, options);
    } else {
      base::OutputFolder folder(out);
      ExtractOptions extract;
      static_cast<LoopOptions&>(extract) = options;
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
}

}  // namespace bounds_detail

// Runs one loop over `archive` (extracting below `out`) in a child that is
// killed after `limit_seconds`; with `cancel_after`, cancel is pressed that
// many seconds after the archive is open.
inline Measured measure(Loop loop, const fs::path& archive, const fs::path& out, int limit_seconds = 60,
                        double cancel_after = 0, bool count_memory = true) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    Measured m;
    bounds_detail::report_fd = fds[1];
    std::atomic<bool> cancel{false}, done{false};
    std::chrono::steady_clock::time_point pressed;
    std::thread presser;
    LoopOptions options;
    if (cancel_after > 0) {
      options.cancel = &cancel;
      presser = std::thread([&] {
        while (!done && !bounds_detail::opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto at = std::chrono::steady_clock::now() + std::chrono::duration<double>(cancel_after);
        while (!done && std::chrono::steady_clock::now() < at)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done) return;
        pressed = std::chrono::steady_clock::now();
        cancel = true;
      });
    }
    if (count_memory) bounds_detail::start_counting();
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<ArchiveReader> reader;
    bounds_detail::run_loop(loop, archive, out, options, m, reader);
    const auto t1 = std::chrono::steady_clock::now();
    reader.reset();
    done = true;
    if (presser.joinable()) presser.join();
    m.seconds = std::chrono::duration<double>(t1 - t0).count();
    if (cancel) m.after_cancel = std::chrono::duration<double>(t1 - pressed).count();
    if (count_memory) m.peak_bytes = bounds_detail::peak_bytes();
    if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  pollfd p{fds[0], POLLIN, 0};
  if (poll(&p, 1, limit_seconds * 1000) == 1 && read(fds[0], &m, sizeof m) == ssize_t(sizeof m)) {
    m.finished = true;
  } else {
    kill(pid, SIGKILL);
    m = Measured{};
    m.finished = false;
    m.seconds = limit_seconds;
  }
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  if (loop == Loop::Extract) m.written = bounds_detail::bytes_below(out);
  return m;
}

inline const char* loop_name(Loop loop) {
  return loop == Loop::List ? "list" : loop == Loop::Test ? "test" : "extract";
}

struct Expect {
  bool valid = false;  // the loops end in success, else in the reader's own error
  bool lists = false;  // the listing succeeds whatever reading the data does
  uint64_t memory = kMemoryBound;
  std::vector<Loop> loops = {Loop::List, Loop::Test, Loop::Extract};
  // Where testing and extracting are honest work that may outlast the time
  // bound (millions of entries to check and create), cancel is pressed this
  // many seconds into them: each must then end in the cancel within a
  // second, within the other bounds.
  double cancel_after = 0;
};

// Runs each loop of `expect` over `archive`; each must end within the
// bounds, as `expect` says.
inline void expect_bounded(const fs::path& archive, const Expect& expect) {
  ScratchDir scratch;
  for (Loop loop : expect.loops) {
    SCOPED_TRACE(loop_name(loop));
    fs::create_directories(scratch / loop_name(loop));
    const double cancel_after = loop == Loop::List ? 0 : expect.cancel_after;
    Measured m = measure(loop, archive, scratch / loop_name(loop), 60, cancel_after);
    ASSERT_TRUE(m.finished) << "no answer within " << m.seconds << " s";
#if defined(__SANITIZE_ADDRESS__)
    // Counting every allocation slows a loop of millions of entries several
    // times over: its time is taken from a second run that counts nothing.
    fs::remove_all(scratch / loop_name(loop));
    fs::create_directories(scratch / loop_name(loop));
    const Measured timed = measure(loop, archive, scratch / loop_name(loop), 60, cancel_after, false);
    ASSERT_TRUE(timed.finished) << "no answer within " << timed.seconds << " s";
    m.seconds = timed.seconds;
    m.after_cancel = timed.after_cancel;
    // The runs may end apart (the slower one cancelled, the faster one done
    // before the cancel came): the outcome judged is the timed run's.
    m.ok = timed.ok;
    m.format_error = timed.format_error;
    m.cancelled = timed.cancelled;
    std::memcpy(m.text, timed.text, sizeof m.text);
#endif
    EXPECT_LT(m.peak_bytes, expect.memory);
    EXPECT_LT(m.written, kWriteBound);
    EXPECT_LT(m.seconds, kSecondsBound);
    if (m.after_cancel >= 0) {
      EXPECT_TRUE(m.cancelled) << (m.ok ? "went on" : m.text);
      EXPECT_LT(m.after_cancel, 1.0);
    } else if (expect.valid || (expect.lists && loop == Loop::List))
      EXPECT_TRUE(m.ok) << m.text;
    else
      EXPECT_TRUE(m.format_error) << (m.ok ? "accepted" : m.text);
    std::printf("[bounds] %s %s: %s, peak %.1f MiB, written %.1f MiB, %.2f s", archive.filename().c_str(),
                loop_name(loop), m.ok ? "ok" : m.text, double(m.peak_bytes) / (1 << 20), double(m.written) / (1 << 20),
                m.seconds);
    if (m.after_cancel >= 0) std::printf(", answered %.3f s after the cancel", m.after_cancel);
    std::printf("\n");
  }
}

}  // namespace morvane::formats::testing
