#include "engine/cut_search.h"
#include "base/error.h"
#include "base/io.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <optional>

#include "engine/vault_test_support.h"

namespace morvane::vault {

using base::ArchiveError;
using base::InputStream;
using base::MemoryReader;
namespace {

// Hands out at most `step` bytes per read, so the cutter sees its input in
// whatever pieces a pipe or a short read would give.
class TrickleReader final : public InputStream {
 public:
  TrickleReader(std::span<const uint8_t> data, size_t step) : data_(data), step_(step) {}
  size_t read_some(void* p, size_t n) override {
    size_t k = std::min({n, step_, data_.size() - pos_});
    if (k) std::memcpy(p, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::span<const uint8_t> data_;
  size_t step_, pos_ = 0;
};

std::vector<std::vector<uint8_t>> cut_all(std::span<const uint8_t> data, uint64_t target, size_t step,
                                          std::optional<uint64_t> size_hint = std::nullopt) {
  TrickleReader in(data, step);
  ChunkCutter cutter(in, target, nullptr, size_hint);
  std::vector<std::vector<uint8_t>> chunks;
  for (;;) {
    auto c = cutter.next();
    if (c.empty()) break;
    chunks.emplace_back(c.begin(), c.end());
  }
  EXPECT_TRUE(cutter.at_end());
  return chunks;
}

// Every target the writer accepts cuts every input into chunks that join back
// to it, none longer than 4 * T, and the cuts do not depend on how the input
// arrives. Targets below 4 once made the cutter read nothing forever.
TEST(ChunkCutterTest, CutsAreBoundedCompleteAndIndependentOfReadSizes) {
  const std::string text = testing::text_bytes(300000, 7);
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (uint64_t target : {1u, 2u, 3u, 4u, 5u, 100u, 4096u, 65536u}) {
    SCOPED_TRACE(target);
    auto whole = cut_all(data, target, SIZE_MAX);
    std::vector<uint8_t> joined;
    for (const auto& c : whole) {
      EXPECT_LE(c.size(), 4 * target);
      joined.insert(joined.end(), c.begin(), c.end());
    }
    EXPECT_EQ(joined, std::vector<uint8_t>(data.begin(), data.end()));
    EXPECT_EQ(cut_all(data, target, 777), whole);
    // A size hint only changes how much is read at once; a wrong one (the
    // file grew or shrank since) changes nothing either.
    for (uint64_t hint : {uint64_t(0), uint64_t(1000), uint64_t(data.size()), uint64_t(10 * data.size())})
      EXPECT_EQ(cut_all(data, target, SIZE_MAX, hint), whole) << "hint " << hint;
  }
}

// The cut rule written out plainly: a gear hash started at zero T/4 bytes into
// the chunk, cut after the first byte where it has no bit of the mask set, or
// at 4 * T; a tail shorter than 4 * T at the end of the input is one chunk.
std::vector<size_t> reference_cuts(std::span<const uint8_t> data, uint64_t target) {
  const CutParams p = CutParams::from_target(target);
  std::vector<size_t> lengths;
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t len = data.size() - pos;
    size_t cut = len;
    if (len > p.min && len >= p.max) {
      cut = p.max;
      uint64_t h = 0;
      for (size_t i = p.min; i < p.max; ++i) {
        h = (h << 1) + GEAR[data[pos + i]];
        if ((h & p.mask) == 0) {
          cut = i + 1;
          break;
        }
      }
    }
    lengths.push_back(cut);
    pos += cut;
  }
  return lengths;
}

// The cutter looks for cuts several bytes at a time and on other threads
// ahead of itself; its cuts must be exactly those of the rule above, on data
// that cuts early (text), late (random), never (one byte repeated), and on
// input longer than its buffer, whose unread tail moves while scans wait.
TEST(ChunkCutterTest, CutsFollowTheGearRuleExactly) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"text", testing::text_bytes(3 << 20, 11)},
      {"random", testing::random_bytes(3 << 20, 12)},
      {"zeros", std::string(1 << 20, '\0')},
      {"mixed", testing::text_bytes(700000, 13) + std::string(300000, 'x') + testing::random_bytes(900000, 14)},
      // Longer than the cutter's buffer: scanned stretches move with it.
      {"long", testing::text_bytes(20 << 20, 15) + testing::random_bytes(20 << 20, 16)},
  };
  for (const Case& c : cases) {
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
    for (uint64_t target : {64u, 4096u, 65536u, 262144u}) {
      const std::vector<size_t> want = reference_cuts(data, target);
      // With one thread no scan starts on its own: every one is still queued
      // when the buffer moves, and the cutter ends up doing each itself.
      for (bool one_thread : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " target " + std::to_string(target) + (one_thread ? " one thread" : ""));
        std::optional<tbb::global_control> limit;
        if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
        std::vector<size_t> got;
        for (const auto& chunk : cut_all(data, target, 100000)) got.push_back(chunk.size());
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(ChunkCutterTest, EmptyInputGivesNoChunk) { EXPECT_TRUE(cut_all({}, 4096, SIZE_MAX).empty()); }

TEST(ChunkCutterTest, RefusesTargetsOutsideTheRange) {
  MemoryReader in({});
  EXPECT_THROW(ChunkCutter(in, 0), ArchiveError);
  EXPECT_THROW(ChunkCutter(in, kMaxChunkTarget + 1), ArchiveError);
}

}  // namespace
}  // namespace morvane::vault
