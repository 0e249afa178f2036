/*
 * Times the vault's Zstd codec over one block of data, either a chosen file or generated text. The
 * whole block is loaded first and handed to the codec as a single chunk, once for each entry of
 * vault::kLevels, so reading the file stays out of the timings. Figures go to standard output
 * level by level, and failures leave by exception.
 */
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "base/io.h"
#include "cli/bench.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/text.h"
#include "engine/codec.h"
#include "engine/vault_options.h"

namespace morvane::cli {

std::vector<uint8_t> bench_sample_data() {
  static constexpr std::string_view kSamples[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "Pack my box with five dozen liquor jugs. ",
      "How vexingly quick daft zebras jump! ",
      "0123456789ABCDEF",
  };
  std::vector<uint8_t> data;
  data.reserve(kBenchSampleSize);
  for (size_t m = 0; data.size() < kBenchSampleSize; ++m) {
    const std::string_view s = kSamples[m % 4];
    // The repeat count runs 1, 3, 5, 2, 4 as m goes from 0 to 4 and then starts over; with four
    // sentences the whole pattern recurs after 20 steps. The size is tested here too because the
    // target can be reached in the middle of a run.
    for (size_t rep = 0; rep < (7 * m) % 5 + 1 && data.size() < kBenchSampleSize; ++rep) {
      const size_t take = std::min(s.size(), kBenchSampleSize - data.size());
      data.insert(data.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  return data;
}

namespace {

// The file's contents, refused before reading when one chunk cannot hold it.
std::vector<uint8_t> read_bench_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail_errno(errno);
  if (!S_ISREG(st.st_mode)) fail("Cannot benchmark " + display_path(path) + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > vault::kMaxChunkOriginalLen) {
    fail("Cannot benchmark " + display_path(path) + ": it holds " + std::to_string(st.st_size) +
         " bytes, and the vault codec handles at most " + std::to_string(vault::kMaxChunkOriginalLen) +
         " bytes in one chunk");
  }
  try {
    base::File file = base::File::open_read(path);
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    // The size came from an earlier stat, so a file that has shrunk since gives fewer bytes;
    // cutting to the count read keeps the vector's zero filling out of the benchmark.
    data.resize(base::FileReader(std::move(file)).read_full(data.data(), data.size()));
    return data;
  } catch (...) {
    rethrow_as_io();
  }
}

}  // namespace

void cli_bench(const std::optional<fs::path>& file) {
  const std::vector<uint8_t> data = file ? read_bench_file(*file) : bench_sample_data();
  std::cout << "Running benchmarks with " << data.size() << " bytes of test data...\n\n"
            << "=== Compression Benchmark ===\n"
            << "Data size: " << data.size() << " bytes\n\n";
  for (const vault::CompressionLevel level : vault::kLevels) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    std::vector<uint8_t> packed = vault::compress_chunk(data, vault::Codec::Zstd, level);
    auto t1 = Clock::now();
    std::vector<uint8_t> unpacked = vault::decompress_chunk(packed, data.size(), vault::Codec::Zstd);
    auto t2 = Clock::now();
    // 1000 bytes packed into 250 give a ratio of 4.00x and a saving of 75.0%; packed into 1010,
    // the saving turns negative, -1.0%. The fixed values for empty buffers avoid a division by
    // zero.
    const double ratio = packed.empty() ? 1.0 : static_cast<double>(data.size()) / static_cast<double>(packed.size());
    const double saving =
        data.empty() ? 0.0 : 100.0 - 100.0 * static_cast<double>(packed.size()) / static_cast<double>(data.size());
    std::cout << vault::level_name(level) << " (" << vault::codec_name(vault::Codec::Zstd) << "):\n"
              << "  Compressed: " << packed.size() << " bytes\n"
              << "  Ratio: " << fixed(ratio, 2) << "x\n"
              << "  Space saving: " << fixed(saving, 1) << "%\n"
              << "  Compress time: " << format_duration(t1 - t0) << "\n"
              << "  Decompress time: " << format_duration(t2 - t1) << "\n\n";
  }
}

}  // namespace morvane::cli
