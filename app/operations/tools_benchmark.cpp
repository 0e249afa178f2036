// The compression benchmark: the vault's zstd chunk codec and BLAKE3 on
// synthetic text held in memory, each pass over 1 MiB slices on all cores.
#include <chrono>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "app/operations/tools.h"
#include "base/hash.h"
#include "engine/codec.h"

namespace morvane::app::tools {

namespace {

constexpr size_t kSlice = 1 << 20;

constexpr std::string_view kSample1 = "The quick brown fox jumps over the lazy dog 1234567890. ";
constexpr std::string_view kSample2 = "Morvane ultra-high performance compression engine with BLAKE3 and Zstandard. ";
constexpr std::string_view kSample3 = R"({"status":"success","code":200,"payload":"benchmark_data_payload_string"}, )";
constexpr std::string_view kSample4 =
    "<html><head><title>Benchmark Test</title></head><body><h1>Morvane</h1></body></html>";
constexpr char kSample5Bytes[] = "0123456789ABCDEF\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f";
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
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const auto& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) f(i);
  });
}

}  // namespace

uint64_t benchmark_size_mb(std::optional<uint64_t> requested) {
  if (!requested) return 32;
  return std::clamp<uint64_t>(*requested, 8, 256);
}

std::vector<uint8_t> benchmark_data(size_t bytes) {
  std::vector<uint8_t> data;
  data.reserve(bytes);
  for (size_t m = 0; data.size() < bytes; ++m) {
    std::string_view sample = kSamples[m % 6];
    size_t repeats = (13 * m) % 7 + 2;
    for (size_t k = 0; k < repeats && data.size() < bytes; ++k) {
      size_t take = std::min(sample.size(), bytes - data.size());
      data.insert(data.end(), sample.begin(), sample.begin() + ptrdiff_t(take));
    }
  }
  return data;
}

double benchmark_speed(uint64_t data_size_mb, double seconds) {
  return double(data_size_mb) / std::max(seconds, 0.0001);
}

double round_to(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round: half away from zero
}

uint64_t benchmark_score(double compress, double decompress, double hash) {
  double score = (15 * compress + 8 * decompress) + 2 * hash;
  if (!(score > 0)) return 0;  // negative or NaN
  if (score >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(score);
}

double benchmark_ratio(uint64_t bytes, uint64_t compressed) {
  if (compressed == 0) return 1.0;
  return std::round((double(bytes) / double(compressed)) * 100) / 100;
}

BenchmarkResult run_benchmark_blocking(std::string cpu_brand, uint64_t bytes, uint64_t data_size_mb,
                                       uint64_t cpu_cores) {
  std::vector<uint8_t> data = benchmark_data(size_t(bytes));
  const size_t slices = data.size() / kSlice;
  auto slice = [&](size_t i) { return std::span<const uint8_t>(data.data() + i * kSlice, kSlice); };

  auto t0 = Clock::now();
  std::vector<base::Blake3Digest> digests(slices);
  for_each_slice(slices, [&](size_t i) { digests[i] = base::blake3(slice(i)); });
  double t_hash = seconds_since(t0);

  auto t2 = Clock::now();
  std::vector<std::vector<uint8_t>> compressed(slices);
  for_each_slice(slices, [&](size_t i) {
    try {
      vault::compress_chunk(slice(i), vault::Codec::Zstd, vault::CompressionLevel::Balanced, compressed[i]);
    } catch (const std::exception&) {
      compressed[i].assign(slice(i).begin(), slice(i).end());
    }
  });
  double t_compress = seconds_since(t2);

  uint64_t total_compressed = 0;
  for (const auto& c : compressed) total_compressed += c.size();

  auto t4 = Clock::now();
  std::vector<std::vector<uint8_t>> decompressed(slices);
  for_each_slice(slices, [&](size_t i) {
    try {
      vault::decompress_chunk(compressed[i], kSlice, vault::Codec::Zstd, decompressed[i]);
    } catch (const std::exception&) {
      decompressed[i] = compressed[i];
    }
  });
  double t_decompress = seconds_since(t4);

  double s_hash = benchmark_speed(data_size_mb, t_hash);
  double s_compress = benchmark_speed(data_size_mb, t_compress);
  double s_decompress = benchmark_speed(data_size_mb, t_decompress);

  BenchmarkResult r;
  r.cpu_brand = std::move(cpu_brand);
  r.cpu_cores = cpu_cores;
  r.data_size_mb = data_size_mb;
  r.compress_speed_mbs = round_to(s_compress, 1);
  r.decompress_speed_mbs = round_to(s_decompress, 1);
  r.compress_ratio = benchmark_ratio(bytes, total_compressed);
  r.hash_speed_mbs = round_to(s_hash, 1);
  r.rating_score = benchmark_score(s_compress, s_decompress, s_hash);
  return r;
}

}  // namespace morvane::app::tools
