// Chunk codec and sealing throughput on one 1 MiB chunk (the Balanced chunk
// target). Single-threaded, so the rates are per core. The data is
// synthetic text with a skewed vocabulary; set MORVANE_BENCH_DATA to a file
// to use its first MiB instead (bench/codec-vs-tools compares the same file
// against the standard tools).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "engine/codec.h"
#include "engine/crypto.h"

namespace morvane::vault {
namespace {

constexpr size_t kChunk = 1 << 20;

std::vector<uint8_t> synthetic_text(size_t n) {
  // The fixed seed repeats the same text on every run, so rates and ratios from separate runs can
  // be compared.
  std::mt19937 rng(7);
  std::vector<std::string> vocab(4000);
  for (auto& w : vocab) {
    // rng() % 9 is 0 to 8, so words have 2 to 10 letters.
    size_t len = 2 + rng() % 9;
    for (size_t i = 0; i < len; ++i) w.push_back(char('a' + rng() % 26));
  }
  // Zipf-like: word k drawn with weight 1/(k+1).
  std::vector<double> weights(vocab.size());
  for (size_t k = 0; k < weights.size(); ++k) weights[k] = 1.0 / double(k + 1);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::vector<uint8_t> out;
  // The loop last appends at size n - 1 or less, adding at most 10 letters and a separator. The
  // size thus peaks at n + 10, and the spare 16 bytes avoid a reallocation.
  out.reserve(n + 16);
  while (out.size() < n) {
    const std::string& w = vocab[pick(rng)];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  // Cuts the overrun, possibly in the middle of the last word, to give exactly n bytes.
  out.resize(n);
  return out;
}

// Built on the first call and then shared, so all benchmarks measure the same bytes. Callers fetch
// it before their timed loop, which keeps the file read or text generation out of the results.
const std::vector<uint8_t>& chunk_data() {
  static const std::vector<uint8_t> data = [] {
    if (const char* path = std::getenv("MORVANE_BENCH_DATA")) {
      std::ifstream f(path, std::ios::binary);
      std::vector<uint8_t> d(std::istreambuf_iterator<char>(f), {});
      if (d.size() > kChunk) d.resize(kChunk);
      // A missing, unreadable or empty file falls through to the synthetic text. A file under 1
      // MiB is used at its own length, which is why the rates are computed from in.size() and not
      // kChunk.
      if (!d.empty()) return d;
    }
    return synthetic_text(kChunk);
  }();
  return data;
}

void compress(benchmark::State& state, Codec codec, CompressionLevel level) {
  const auto& in = chunk_data();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    compress_chunk(in, codec, level, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  // Original size over stored size, taken from the last iteration's output: 1048576 bytes stored
  // as 262144 give 4.
  state.counters["ratio"] = double(in.size()) / double(out.size());
}

void decompress(benchmark::State& state, Codec codec, CompressionLevel level) {
  const auto& in = chunk_data();
  // Compressed once, ahead of the timed loop, so only decoding is measured.
  const auto stored = compress_chunk(in, codec, level);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    decompress_chunk(stored, in.size(), codec, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decompressed bytes, which puts the rate on the same scale as that of compress.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

const VaultKey& bench_key() {
  static const VaultKey key = [] {
    KdfParams p = new_kdf_params();
    // One pass over 1024 KiB is the least that derive_vault_key accepts; the cost of deriving a
    // key has no bearing on how fast it seals.
    p.iterations = 1;
    p.memory_kib = 1024;
    return derive_vault_key("bench", p);
  }();
  return key;
}

void seal_chunk(benchmark::State& state) {
  const auto& in = chunk_data();
  std::vector<uint8_t> env;
  for (auto _ : state) {
    // Each call draws a fresh nonce, so the rate includes that as well as the cipher.
    seal_envelope(bench_key(), in, env);
    benchmark::DoNotOptimize(env.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void open_chunk(benchmark::State& state) {
  const auto& in = chunk_data();
  const auto env = seal_envelope(bench_key(), in);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    open_envelope(bench_key(), env, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The writer's own parameters: 64 MiB, 3 passes, 4 lanes on 4 threads.
void derive_default_key(benchmark::State& state) {
  KdfParams p = new_kdf_params();
  // The benchmark argument replaces the default lane count; the other costs stay as new_kdf_params
  // sets them.
  p.parallelism = uint32_t(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(derive_vault_key("bench", p));
}

// The initialiser runs during static initialisation, which registers the benchmarks before main
// starts; the value itself carries no information.
const bool registered = [] {
  struct {
    Codec codec;
    const char* name;
  } codecs[] = {{Codec::Store, "store"}, {Codec::Zstd, "zstd"}, {Codec::Lz4, "lz4"}, {Codec::Lzma2, "xz"}};
  struct {
    CompressionLevel level;
    const char* name;
  } levels[] = {{CompressionLevel::Fast, "fast"},
                {CompressionLevel::Balanced, "balanced"},
                {CompressionLevel::Maximum, "maximum"}};
  for (auto c : codecs) {
    for (auto l : levels) {
      // Store and LZ4 ignore the level.
      if ((c.codec == Codec::Store || c.codec == Codec::Lz4) && l.level != CompressionLevel::Balanced) continue;
      // Gives names such as compress/zstd/fast. Store and LZ4 contribute one level each, zstd and
      // xz three, so 8 pairs make 16 benchmarks.
      std::string suffix = std::string(c.name) + "/" + l.name;
      benchmark::RegisterBenchmark(("compress/" + suffix).c_str(), compress, c.codec, l.level)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("decompress/" + suffix).c_str(), decompress, c.codec, l.level)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("seal/xchacha20poly1305", seal_chunk)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("open/xchacha20poly1305", open_chunk)->Unit(benchmark::kMillisecond);
  // Wall time is reported because the lanes run on threads of their own, whose CPU time the
  // calling thread's clock would miss.
  benchmark::RegisterBenchmark("derive/argon2id_64MiB_t3", derive_default_key)
      ->Arg(1)
      ->Arg(4)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
}  // namespace morvane::vault
