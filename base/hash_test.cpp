/*
 * Compares the digests of hash.h with those the b3sum program prints for the same bytes in a file.
 * Each size is hashed in one call, in random pieces, and again after a reset.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "base/io.h"

namespace morvane::base {
namespace {

std::string hex(const Blake3Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // High half first: 0xaf gives "a", then "f".
  for (uint8_t b : d) s += {digits[b >> 4], digits[b & 15]};
  return s;
}

// b3sum is the independent oracle; sizes straddle BLAKE3's 1 KiB chunks and
// the SIMD batch widths.
TEST(Blake3Test, MatchesB3sumOneShotAndIncremental) {
  fs::path dir = make_private_temp_dir("morvane_hashtest_");
  std::mt19937 rng(11);
  for (size_t n : {size_t(0), size_t(1), size_t(1023), size_t(1025), size_t(16 * 1024 + 7), size_t(1 << 20)}) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = uint8_t(rng());
    fs::path file = dir / "data";
    // The unnamed stream closes at the end of this statement, so b3sum finds the whole file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(n));
    std::string cmd = "b3sum --no-names '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[80] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    ASSERT_EQ(::pclose(p), 0);
    const std::string want(line, 64);

    EXPECT_EQ(hex(blake3(data)), want) << n;
    Blake3Hasher h;
    // Pieces of 1 to 3000 bytes end at odd places within chunks; for size 0 update() is never
    // called.
    for (size_t at = 0; at < n;) {
      size_t step = std::min<size_t>(n - at, 1 + rng() % 3000);
      h.update(data.data() + at, step);
      at += step;
    }
    EXPECT_EQ(hex(h.finalize()), want) << n;
    EXPECT_EQ(hex(h.finalize()), want) << "finalize leaves the state as it was";
    h.reset();
    h.update(data);
    EXPECT_EQ(hex(h.finalize()), want) << n;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvane::base
