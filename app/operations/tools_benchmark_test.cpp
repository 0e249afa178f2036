#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "app/operations/tools.h"
#include "engine/codec.h"

namespace morvane::app::tools {
namespace {

std::string tail_of(const std::vector<uint8_t>& data, size_t n) {
  return std::string(data.end() - ptrdiff_t(n), data.end());
}

TEST(Benchmark, SizeIsClampedToEightTo256) {
  const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
      {std::nullopt, 32}, {0, 8}, {7, 8}, {8, 8}, {100, 100}, {256, 256}, {257, 256}, {1000000, 256}, {UINT64_MAX, 256},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(benchmark_size_mb(in), out);
}

TEST(Benchmark, TestDataFollowsTheSampleCycle) {
  const std::string s1 = "The quick brown fox jumps over the lazy dog 1234567890. ";
  const std::string s2 = "Morvane ultra-high performance compression engine with BLAKE3 and Zstandard. ";
  const std::string s3 = R"({"status":"success","code":200,"payload":"benchmark_data_payload_string"}, )";
  const std::string s4 = "<html><head><title>Benchmark Test</title></head><body><h1>Morvane</h1></body></html>";
  ASSERT_EQ(s1.size(), 56u);
  ASSERT_EQ(s2.size(), 77u);
  ASSERT_EQ(s3.size(), 75u);
  ASSERT_EQ(s4.size(), 84u);

  auto small = benchmark_data(2000);
  ASSERT_EQ(small.size(), 2000u);
  EXPECT_EQ(std::string(small.begin(), small.begin() + 112), s1 + s1);
  std::string eight_s2;
  for (int i = 0; i < 8; ++i) eight_s2 += s2;
  EXPECT_EQ(std::string(small.begin() + 112, small.begin() + 112 + 616), eight_s2);

  auto mb8 = benchmark_data(8u << 20);
  ASSERT_EQ(mb8.size(), 8388608u);
  EXPECT_EQ(tail_of(mb8, 37), s3.substr(0, 37));
  EXPECT_NE(tail_of(mb8, 38), s3.substr(0, 38));  // the cut copy starts exactly there
  auto mb32 = benchmark_data(32u << 20);
  ASSERT_EQ(mb32.size(), 33554432u);
  EXPECT_EQ(tail_of(mb32, 37), s4.substr(0, 37));
  auto mb256 = benchmark_data(256u << 20);
  ASSERT_EQ(mb256.size(), 268435456u);
  const std::string s6 = "Pack my box with five dozen liquor jugs! How vexingly quick daft zebras jump! ";
  EXPECT_EQ(tail_of(mb256, s6.size() + 1), s6 + "P");
}

TEST(Benchmark, SpeedsScoreAndRatio) {
  EXPECT_DOUBLE_EQ(benchmark_speed(8, 0.0), 80000.0);  // the 0.1 ms floor
  EXPECT_DOUBLE_EQ(benchmark_speed(8, 0.00005), 80000.0);
  EXPECT_DOUBLE_EQ(benchmark_speed(32, 2.0), 16.0);
  EXPECT_DOUBLE_EQ(round_to(100.04, 1), 100.0);
  EXPECT_DOUBLE_EQ(round_to(0.25, 1), 0.3);  // half away from zero
  EXPECT_EQ(benchmark_score(100.04, 200.0, 1000.0), 5100u);
  EXPECT_EQ(benchmark_score(-5, 0, 0), 0u);
  EXPECT_EQ(benchmark_score(std::nan(""), 0, 0), 0u);
  EXPECT_EQ(benchmark_score(1e300, 0, 0), UINT64_MAX);
  EXPECT_DOUBLE_EQ(benchmark_ratio(8u << 20, 0), 1.0);
  EXPECT_DOUBLE_EQ(benchmark_ratio(8u << 20, 1u << 20), 8.0);
  EXPECT_DOUBLE_EQ(benchmark_ratio(1000, 333), 3.0);
}

TEST(Benchmark, WarmUpSetsTheRoundsLengthAndIsLeftOutOfTheFigures) {
  std::string ran;
  BenchmarkPasses passes{[&] { ran += 'h'; }, [&] { ran += 'c'; }, [&] { ran += 'd'; }};
  // The timer answers each call in turn: first the warm-up round (hash,
  // compress, decompress), then every timed round. The warm-up's times say
  // how often a round repeats each pass and never reach the figures.
  std::deque<double> script = {0.05, 0.5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string timed;  // the pass each timer call ran
  const BenchmarkTimes t = time_benchmark_rounds(
      passes, 1, 4,
      [&](const std::function<void()>& pass) {
        const size_t before = ran.size();
        pass();
        timed += ran[before];
        const double s = script.front();
        script.pop_front();
        return s;
      },
      0.1);
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(timed, "hcdhcdhcdhcdhcd");
  EXPECT_EQ(t.hash_repeats, 2u);                          // 0.05 s: twice makes a round
  EXPECT_EQ(t.compress_repeats, 1u);                      // longer than a round already
  EXPECT_EQ(t.decompress_repeats, kBenchmarkMaxRepeats);  // too quick to time: bounded
  EXPECT_EQ(std::count(ran.begin(), ran.end(), 'h'), 1 + 4 * 2);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), 'c'), 1 + 4 * 1);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), 'd'), 1 + 4 * ptrdiff_t(kBenchmarkMaxRepeats));
  // Each figure is one run's share of its round.
  EXPECT_EQ(t.hash, (std::vector<double>{1.0 / 2, 4.0 / 2, 7.0 / 2, 10.0 / 2}));
  EXPECT_EQ(t.compress, (std::vector<double>{2, 5, 8, 11}));
  const double d = kBenchmarkMaxRepeats;
  EXPECT_EQ(t.decompress, (std::vector<double>{3 / d, 6 / d, 9 / d, 12 / d}));
}

TEST(Benchmark, SpreadIsTheMedianBetweenTheSlowestAndFastestRound) {
  struct Case {
    std::vector<double> seconds;
    double median, min, max;  // MiB/s for 8 MiB
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{2}, 4, 4, 4},
      {{4, 1, 2, 8, 2}, 4, 1, 8},  // an outlier either way leaves the median
      {{1, 2, 4, 8}, 3, 1, 8},     // an even count: the mean of the middle two
      {{0, 1, 1}, 8, 8, 80000},    // the 0.1 ms floor holds for each round
  };
  for (const Case& c : cases) {
    const BenchmarkSpread s = benchmark_spread(8, c.seconds);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
  }
}

TEST(Benchmark, RunMeasuresTheEngineCodec) {
  auto r = run_benchmark_blocking("Test CPU", 8u << 20, 8, 3);
  EXPECT_EQ(r.cpu_brand, "Test CPU");
  EXPECT_EQ(r.cpu_cores, 3u);
  EXPECT_EQ(r.data_size_mb, 8u);
  EXPECT_GT(r.compress_speed_mbs, 0);
  EXPECT_GT(r.decompress_speed_mbs, 0);
  EXPECT_GT(r.hash_speed_mbs, 0);
  EXPECT_LE(r.hash_speed_mbs, 80000.0);
  // Repetitive text: zstd at level 10 shrinks it by far more than 10x.
  EXPECT_GT(r.compress_ratio, 10.0);
  EXPECT_GT(r.rating_score, 0u);
  // The headline figures are the medians of the timed rounds.
  EXPECT_EQ(r.rounds, kBenchmarkRounds);
  EXPECT_EQ(r.warmup_rounds, kBenchmarkWarmups);
  for (const auto& [spread, headline] :
       {std::pair{r.compress, r.compress_speed_mbs}, std::pair{r.decompress, r.decompress_speed_mbs},
        std::pair{r.hash, r.hash_speed_mbs}}) {
    EXPECT_EQ(spread.median, headline);
    EXPECT_LE(spread.min, spread.median);
    EXPECT_LE(spread.median, spread.max);
  }
  // The ratio is the one of the engine's own frames.
  auto data = benchmark_data(1 << 20);
  auto frame = vault::compress_chunk(data, vault::Codec::Zstd, vault::CompressionLevel::Balanced);
  EXPECT_EQ(vault::decompress_chunk(frame, data.size(), vault::Codec::Zstd), data);
  double one_slice = double(data.size()) / double(frame.size());
  EXPECT_NEAR(r.compress_ratio, one_slice, one_slice * 0.05);
}

}  // namespace
}  // namespace morvane::app::tools
