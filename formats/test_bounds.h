// The bounds every reader is held to on crafted inputs, judged by the
// counts formats/testing/bounds.h takes in a child process: memory, bytes
// written, processor time and the work done after a cancel, never seconds
// on the clock (a busy machine stretches those, not the work).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "formats/test_support.h"
#include "formats/testing/bounds.h"

namespace morvane::formats::testing {

// What one crafted input may cost, whatever it declares.
inline constexpr uint64_t kMemoryBound = 256ull << 20;
inline constexpr uint64_t kWriteBound = 256ull << 20;
// Processor seconds of every thread together, under the sanitizer: what a
// reader of linear cost spends on the largest inputs here is a few, one of
// quadratic cost or one that loops spends hours.
inline constexpr double kProcessorBound = 120;

// Processor seconds a loop may spend after its cancel: each thread ends
// the piece of work it holds (one data block) and starts no other.
inline constexpr double kProcessorAfterCancel = 10;

struct Expect {
  bool valid = false;  // the loops end in success, else in the reader's own error
  bool lists = false;  // the listing succeeds whatever reading the data does
  uint64_t memory = kMemoryBound;
  std::vector<Loop> loops = {Loop::List, Loop::Test, Loop::Extract};
  // Where testing and extracting are honest work too long for a test
  // (millions of entries to check and create), cancel is pressed once this
  // many entries are met: each must then end in the cancel, starting no
  // further entry and creating no more files than threads were at work.
  uint64_t cancel_at_entry = 0;
  double processor = kProcessorBound;
  // A path the destination's file system refuses ends the extraction
  // before the reader's own limit is reached: that refusal is the answer.
  bool destination_refuses = false;
};

// Runs each loop of `expect` over `archive`; each must end within the
// bounds, as `expect` says.
inline void expect_bounded(const fs::path& archive, const Expect& expect) {
  ScratchDir scratch;
  for (Loop loop : expect.loops) {
    SCOPED_TRACE(loop_name(loop));
    fs::create_directories(scratch / loop_name(loop));
    const CancelAt at{loop == Loop::List ? 0 : expect.cancel_at_entry};
    const Measured m = measure(loop, archive, scratch / loop_name(loop), at);
    ASSERT_TRUE(m.finished) << "no answer within the hang limit";
    EXPECT_LT(m.peak_bytes, expect.memory);
    EXPECT_LT(m.written, kWriteBound);
    EXPECT_LT(m.processor, expect.processor);
    if (at.set()) {
      EXPECT_TRUE(m.pressed) << "ended before entry " << at.entry << " (" << m.entries << " met)";
      EXPECT_TRUE(m.cancelled) << (m.ok ? "went on" : m.text);
      EXPECT_EQ(m.entries_after_cancel, 0u) << "entries started after the cancel";
      EXPECT_LE(m.files_after_cancel, int64_t(m.threads)) << "files created after the cancel";
      EXPECT_LT(m.processor_after_cancel, kProcessorAfterCancel);
    } else if (expect.valid || (expect.lists && loop == Loop::List)) {
      EXPECT_TRUE(m.ok) << m.text;
    } else if (expect.destination_refuses && loop == Loop::Extract) {
      EXPECT_FALSE(m.ok) << "accepted";
    } else {
      EXPECT_TRUE(m.format_error) << (m.ok ? "accepted" : m.text);
    }
    std::printf("[bounds] %s %s: %s, peak %.1f MiB, written %.1f MiB, %llu entries, %.2f processor s",
                archive.filename().c_str(), loop_name(loop), m.ok ? "ok" : m.text, double(m.peak_bytes) / (1 << 20),
                double(m.written) / (1 << 20), static_cast<unsigned long long>(m.entries), m.processor);
    if (m.pressed)
      std::printf("; after the cancel: %llu entries, %lld files, %.3f processor s",
                  static_cast<unsigned long long>(m.entries_after_cancel), static_cast<long long>(m.files_after_cancel),
                  m.processor_after_cancel);
    std::printf("\n");
  }
}

}  // namespace morvane::formats::testing
