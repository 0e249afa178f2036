// The generated sample text of the bench subcommand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::cli {

inline constexpr size_t kBenchSampleSize = 10485760;

// Four pangram-like sentences, sentence m repeated ((7 m) mod 5) + 1 times,
// cut at exactly 10 MiB.
std::vector<uint8_t> bench_sample_data();

}  // namespace morvane::cli
