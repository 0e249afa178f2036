// The compression benchmark: the vault's zstd chunk codec and BLAKE3 on
// synthetic text held in memory, each pass over 1 MiB slices on all cores.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "app/operations/tools.h"
#include "base/hash.h"
#include "engine/codec.h"

namespace morvane::app::tools {

namespace {

// One unit of parallel work: 1 MiB, hashed or compressed on its own.
constexpr size_t kSlice = 1 << 20;

constexpr std::string_view kSample1 = "The quick brown fox jumps over the lazy dog 1234567890. ";
constexpr std::string_view kSample2 = "Morvane ultra-high performance compression engine with BLAKE3 and Zstandard. ";
constexpr std::string_view kSample3 = R"({"status":"success","code":200,"payload":"benchmark_data_payload_string"}, )";
constexpr std::string_view kSample4 =
    "<html><head><title>Benchmark Test</title></head><body><h1>Morvane</h1></body></html>";
constexpr char kSample5Bytes[] = "0123456789ABCDEF\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f";
// The length is given because the bytes contain a zero, where a view built from the bare pointer
// would end. The 32 bytes are 16 digits and 16 control bytes, without the literal's terminator.
constexpr std::string_view kSample5{kSample5Bytes, 32};
constexpr std::string_view kSample6 = "Pack my box with five dozen liquor jugs! How vexingly quick daft zebras jump! ";
constexpr std::string_view kSamples[] = {kSample1, kSample2, kSample3, kSample4, kSample5, kSample6};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration<double>(elapsed).count();
}

// Runs f(i) for every slice index on the data-parallel pool; every slice is
// one unit of work, results land in their own positions.
template <class F>
void for_each_slice(size_t count, F&& f) {
  // A grain size of 1 lets the pool split the range down to single slices. The call returns only
  // when all are done, so a timer around it covers the whole pass. f runs on several threads at
  // once and must touch only what belongs to its index.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const auto& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) f(i);
  });
}

}  // namespace

// An absent size means 32; a given one is forced into 8 to 256, so 0 becomes 8 and 1000 becomes
// 256.
uint64_t benchmark_size_mb(std::optional<uint64_t> requested) {
  if (!requested) return 32;
  return std::clamp<uint64_t>(*requested, 8, 256);
}

// The content depends only on the size, so runs of equal size work on equal bytes.
std::vector<uint8_t> benchmark_data(size_t bytes) {
  std::vector<uint8_t> data;
  data.reserve(bytes);
  for (size_t m = 0; data.size() < bytes; ++m) {
    std::string_view sample = kSamples[m % 6];
    // Gives 2 to 8 repeats, varying from step to step: m = 0 gives 2, m = 1 gives 8 and m = 2
    // gives 7.
    size_t repeats = (13 * m) % 7 + 2;
    for (size_t k = 0; k < repeats && data.size() < bytes; ++k) {
      // Cuts the last sample short so that the result has exactly the requested size.
      size_t take = std::min(sample.size(), bytes - data.size());
      data.insert(data.end(), sample.begin(), sample.begin() + ptrdiff_t(take));
    }
  }
  return data;
}

// The floor also keeps a time of zero from dividing by zero: 32 MiB in 0 s reads as 320000 MiB/s.
double benchmark_speed(uint64_t data_size_mb, double seconds) {
  return double(data_size_mb) / std::max(seconds, 0.0001);
}

double round_to(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round: half away from zero
}

// A weighted sum with its fraction cut off: speeds of 100, 200 and 300 give 1500 + 1600 + 600 =
// 3700.
uint64_t benchmark_score(double compress, double decompress, double hash) {
  double score = (15 * compress + 8 * decompress) + 2 * hash;
  if (!(score > 0)) return 0;  // negative or NaN
  // The limit is 2^64. Converting a double that large to uint64_t would be undefined, so the score
  // saturates instead.
  if (score >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(score);
}

// The ratio is original over compressed size, to two decimals: 100 bytes packed into 30 give 3.33.
// An empty result counts as 1.0.
double benchmark_ratio(uint64_t bytes, uint64_t compressed) {
  if (compressed == 0) return 1.0;
  return std::round((double(bytes) / double(compressed)) * 100) / 100;
}

BenchmarkTimes time_benchmark_rounds(const BenchmarkPasses& passes, uint32_t warmups, uint32_t rounds,
                                     const PassTimer& timer, double round_seconds) {
  // Holds references into the caller's passes and into `times`, so what the loops store here lands
  // directly in the returned value.
  struct Pass {
    const std::function<void()>& run;
    std::vector<double>& seconds;
    uint32_t& repeats;
    double warm = 0;  // the last warm-up's time
  };
  BenchmarkTimes times;
  // The order matters: decompress reads what compress has just written.
  Pass all[] = {{passes.hash, times.hash, times.hash_repeats},
                {passes.compress, times.compress, times.compress_repeats},
                {passes.decompress, times.decompress, times.decompress_repeats}};
  // At least one warm-up must run, because the repeat counts below come from its time. Each round
  // overwrites `warm`, so only the last one counts.
  for (uint32_t i = 0; i < std::max<uint32_t>(warmups, 1); ++i)
    for (Pass& p : all) p.warm = timer(p.run);
  for (Pass& p : all) {
    // A warm-up of 0.03 s against a 0.1 s round gives 3.33, rounded up to 4 repeats; one of 0.5 s
    // gives a single run. The 1e-6 floor avoids dividing by zero, and clamping before the cast
    // keeps the number within uint32_t.
    const double wanted = std::ceil(round_seconds / std::max(p.warm, 1e-6));
    p.repeats = uint32_t(std::clamp(wanted, 1.0, double(kBenchmarkMaxRepeats)));
  }
  for (uint32_t i = 0; i < rounds; ++i) {
    for (Pass& p : all) {
      const auto repeated = [&p] {
        for (uint32_t k = 0; k < p.repeats; ++k) p.run();
      };
      // The timer covers all repeats together, so the division gives the time of one run.
      p.seconds.push_back(timer(repeated) / p.repeats);
    }
  }
  return times;
}

BenchmarkSpread benchmark_spread(uint64_t data_size_mb, std::span<const double> seconds) {
  if (seconds.empty()) return {};
  std::vector<double> speeds;
  for (double t : seconds) speeds.push_back(benchmark_speed(data_size_mb, t));
  // Speeds are sorted, not times, so the front is the slowest round. Five rounds take index 2 as
  // the median; four would take the mean of indexes 1 and 2.
  std::sort(speeds.begin(), speeds.end());
  const size_t mid = speeds.size() / 2;
  const double median = speeds.size() % 2 ? speeds[mid] : (speeds[mid - 1] + speeds[mid]) / 2;
  return {median, speeds.front(), speeds.back()};
}

// `bytes` sets the data and the ratio while `data_size_mb` sets the speeds, so a caller must pass
// two figures for the same amount.
BenchmarkResult run_benchmark_blocking(std::string cpu_brand, uint64_t bytes, uint64_t data_size_mb,
                                       uint64_t cpu_cores) {
  std::vector<uint8_t> data = benchmark_data(size_t(bytes));
  // Counts whole slices only, so each span that slice() hands out lies fully inside the data.
  const size_t slices = data.size() / kSlice;
  auto slice = [&](size_t i) { return std::span<const uint8_t>(data.data() + i * kSlice, kSlice); };

  // The lists live across the rounds, so only the warm-up pays for their
  // first touch.
  std::vector<base::Blake3Digest> digests(slices);
  // Each slice writes only to its own element, so the threads need no lock.
  std::vector<std::vector<uint8_t>> compressed(slices);
  std::vector<std::vector<uint8_t>> decompressed(slices);
  BenchmarkPasses passes;
  passes.hash = [&] { for_each_slice(slices, [&](size_t i) { digests[i] = base::blake3(slice(i)); }); };
  passes.compress = [&] {
    for_each_slice(slices, [&](size_t i) {
      try {
        vault::compress_chunk(slice(i), vault::Codec::Zstd, vault::CompressionLevel::Balanced, compressed[i]);
      } catch (const std::exception&) {
        // A slice that fails to compress is kept raw and counts at its full size in the ratio. The
        // exception is caught here, so it does not end the parallel loop.
        compressed[i].assign(slice(i).begin(), slice(i).end());
      }
    });
  };
  passes.decompress = [&] {
    for_each_slice(slices, [&](size_t i) {
      try {
        vault::decompress_chunk(compressed[i], kSlice, vault::Codec::Zstd, decompressed[i]);
      } catch (const std::exception&) {
        // A slice that cannot be decoded is copied as it stands, and the pass goes on.
        decompressed[i] = compressed[i];
      }
    });
  };
  const BenchmarkTimes times =
      time_benchmark_rounds(passes, kBenchmarkWarmups, kBenchmarkRounds, [](const std::function<void()>& pass) {
        const auto start = Clock::now();
        pass();
        return seconds_since(start);
      });

  // The lists hold the output of the last timed run, so the ratio comes from that run alone.
  uint64_t total_compressed = 0;
  for (const auto& c : compressed) total_compressed += c.size();

  const BenchmarkSpread hash = benchmark_spread(data_size_mb, times.hash);
  const BenchmarkSpread compress = benchmark_spread(data_size_mb, times.compress);
  const BenchmarkSpread decompress = benchmark_spread(data_size_mb, times.decompress);
  auto rounded = [](const BenchmarkSpread& s) {
    return BenchmarkSpread{round_to(s.median, 1), round_to(s.min, 1), round_to(s.max, 1)};
  };

  BenchmarkResult r;
  r.cpu_brand = std::move(cpu_brand);
  r.cpu_cores = cpu_cores;
  r.data_size_mb = data_size_mb;
  r.compress_speed_mbs = round_to(compress.median, 1);
  r.decompress_speed_mbs = round_to(decompress.median, 1);
  r.compress_ratio = benchmark_ratio(bytes, total_compressed);
  r.hash_speed_mbs = round_to(hash.median, 1);
  r.rating_score = benchmark_score(compress.median, decompress.median, hash.median);
  r.rounds = kBenchmarkRounds;
  r.warmup_rounds = kBenchmarkWarmups;
  r.compress = rounded(compress);
  r.decompress = rounded(decompress);
  r.hash = rounded(hash);
  return r;
}

}  // namespace morvane::app::tools
