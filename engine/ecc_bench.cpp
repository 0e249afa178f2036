// Parity throughput: encoding a chunk at each level and rebuilding a damaged
// chunk, with every kernel this CPU can run. Single-threaded, so the rates
// are per core. A copy and a BLAKE3 pass over the same chunk (the writer
// hashes every chunk too) run beside them as yardsticks for ratios.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/hash.h"
#include "engine/ecc.h"
#include "engine/ecc_internal.h"

namespace morvane::vault {

using base::blake3;
namespace {

constexpr size_t kChunk = 1 << 20;

std::vector<uint8_t> random_payload(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

void encode_parity(benchmark::State& state, std::string_view kernel, EccLevel level, size_t len) {
  if (!ecc_internal::use_kernel(kernel)) {
    state.SkipWithError("kernel not supported on this CPU");
    return;
  }
  const auto payload = random_payload(len);
  for (auto _ : state) benchmark::DoNotOptimize(ecc_encode_parity(payload, level));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

// The reader's path for a damaged chunk: cut the payload into data shards,
// drop `lost` of them, rebuild from the rest and the parity, join.
void rebuild(benchmark::State& state, std::string_view kernel, EccLevel level, size_t lost) {
  if (!ecc_internal::use_kernel(kernel)) {
    state.SkipWithError("kernel not supported on this CPU");
    return;
  }
  const auto payload = random_payload(kChunk);
  const auto parity = ecc_encode_parity(payload, level);
  for (auto _ : state) {
    auto data = ecc_data_shards(payload);
    std::vector<EccShardSlot> slots;
    for (size_t i = 0; i < kEccDataShards; ++i) {
      if (i < lost) {
        slots.emplace_back(std::nullopt);
      } else {
        slots.emplace_back(std::span<const uint8_t>(data[i]));
      }
    }
    for (const auto& p : parity) slots.emplace_back(std::span<const uint8_t>(p));
    benchmark::DoNotOptimize(ecc_rebuild_payload(slots, level, payload.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}

void copy_chunk(benchmark::State& state) {
  const auto payload = random_payload(kChunk);
  for (auto _ : state) benchmark::DoNotOptimize(std::vector<uint8_t>(payload));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(copy_chunk)->Name("reference/copy/1MiB");

void hash_chunk(benchmark::State& state) {
  const auto payload = random_payload(kChunk);
  for (auto _ : state) benchmark::DoNotOptimize(blake3(payload));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(hash_chunk)->Name("reference/blake3/1MiB");

const bool registered = [] {
  const char* level_names[] = {"low", "medium", "high"};
  for (auto kernel : ecc_internal::available_kernels()) {
    for (uint8_t code = 0; code < 3; ++code) {
      const auto level = EccLevel(code);
      const std::string k(kernel);
      benchmark::RegisterBenchmark(("encode_parity/" + k + "/" + level_names[code] + "/1MiB").c_str(),
                                   [k, level](benchmark::State& s) { encode_parity(s, k, level, kChunk); });
      benchmark::RegisterBenchmark(("encode_parity/" + k + "/" + level_names[code] + "/64KiB").c_str(),
                                   [k, level](benchmark::State& s) { encode_parity(s, k, level, 64 << 10); });
      const size_t p = ecc_parity_shard_count(level);
      for (size_t lost : {size_t(1), p}) {
        benchmark::RegisterBenchmark(
            ("rebuild_1MiB/" + k + "/" + level_names[code] + "/lost:" + std::to_string(lost)).c_str(),
            [k, level, lost](benchmark::State& s) { rebuild(s, k, level, lost); })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace morvane::vault
