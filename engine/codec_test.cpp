#include "engine/codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/io.h"

namespace morvane::vault {

namespace fs = std::filesystem;
using base::ArchiveError;
using base::ErrorKind;
using base::kCompressionCancelled;
using base::make_private_temp_dir;
namespace {

using Bytes = std::vector<uint8_t>;

constexpr Codec kCodecs[] = {Codec::Store, Codec::Zstd, Codec::Lz4, Codec::Lzma2};
constexpr CompressionLevel kLevels[] = {CompressionLevel::Fast, CompressionLevel::Balanced, CompressionLevel::Maximum};

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Compressible, but not trivially: words from a small vocabulary.
Bytes text_bytes(size_t n, uint32_t seed) {
  static const char* words[] = {"vault ", "chunk ", "parity ", "index ", "morvane ", "codec ", "\n"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 7];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

std::string expect_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(ChunkCodecTest, RoundTripEveryCodecAndLevel) {
  const Bytes inputs[] = {Bytes{}, Bytes{42}, Bytes(100000, 0), text_bytes(300000, 1), random_bytes(70000, 2)};
  Bytes stored, back;  // reused across calls, as the chunker does
  for (Codec c : kCodecs) {
    for (CompressionLevel l : kLevels) {
      for (const Bytes& in : inputs) {
        SCOPED_TRACE(testing::Message() << "codec " << int(c) << " level " << int(l) << " size " << in.size());
        compress_chunk(in, c, l, stored);
        decompress_chunk(stored, in.size(), c, back);
        EXPECT_EQ(back, in);
        if (c != Codec::Store && in.size() == 100000) {
          EXPECT_LT(stored.size(), 1000u);
        }
      }
    }
  }
}

TEST(ChunkCodecTest, StoredFormsAreTheStandardOnes) {
  Bytes in = text_bytes(5000, 3);
  Bytes z = compress_chunk(in, Codec::Zstd, CompressionLevel::Fast);
  EXPECT_EQ(Bytes(z.begin(), z.begin() + 4), (Bytes{0x28, 0xB5, 0x2F, 0xFD}));
  Bytes x = compress_chunk(in, Codec::Lzma2, CompressionLevel::Maximum);
  EXPECT_EQ(Bytes(x.begin(), x.begin() + 6), (Bytes{0xFD, '7', 'z', 'X', 'Z', 0}));
  EXPECT_EQ(x[7], 0x04) << "check type must be CRC-64";
  EXPECT_EQ(compress_chunk(in, Codec::Store, CompressionLevel::Fast), in);
}

TEST(ChunkCodecTest, LzmaStopsInsideAChunkWhenCancelled) {
  // Several pieces of input, so the flag is seen between them too.
  const Bytes in = random_bytes(3 << 20, 8);
  std::atomic<bool> cancel{true};
  Bytes out;
  EXPECT_EQ(expect_error([&] { compress_chunk(in, Codec::Lzma2, CompressionLevel::Fast, out, &cancel); }),
            "IO error: " + std::string(kCompressionCancelled));
  // Left unset, the flag changes nothing: the same stream as without one.
  cancel = false;
  compress_chunk(in, Codec::Lzma2, CompressionLevel::Fast, out, &cancel);
  EXPECT_EQ(out, compress_chunk(in, Codec::Lzma2, CompressionLevel::Fast));
  EXPECT_EQ(decompress_chunk(out, in.size(), Codec::Lzma2), in);
}

// The standard tools must read what we write, and we must read what they write.
class CodecToolTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_private_temp_dir("morvane_codectest_"); }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Bytes read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  fs::path dir_;
};

TEST_F(CodecToolTest, ZstdAndXzToolsAgree) {
  Bytes in = text_bytes(400000, 4);
  struct Tool {
    Codec codec;
    const char* ext;
    const char* decompress;
    const char* compress;
  };
  for (const Tool& t : {Tool{Codec::Zstd, "zst", "zstd -q -d -f", "zstd -q -19 -f"},
                        Tool{Codec::Lzma2, "xz", "xz -d -k -f", "xz -k -f -9e"}}) {
    fs::path ours = dir_ / (std::string("ours.") + t.ext);
    write(ours, compress_chunk(in, t.codec, CompressionLevel::Balanced));
    run(std::string(t.decompress) + " '" + ours.string() + "'");
    EXPECT_EQ(read(dir_ / "ours"), in);

    fs::path plain = dir_ / "theirs";
    write(plain, in);
    run(std::string(t.compress) + " '" + plain.string() + "'");
    EXPECT_EQ(decompress_chunk(read(dir_ / (std::string("theirs.") + t.ext)), in.size(), t.codec), in);
    fs::remove(plain);
  }
}

TEST(ChunkCodecTest, DeclaredSizeIsEnforced) {
  const Bytes in = text_bytes(10000, 5);
  const uint64_t n = in.size();
  for (Codec c : {Codec::Zstd, Codec::Lzma2}) {
    SCOPED_TRACE(int(c));
    Bytes stored = compress_chunk(in, c, CompressionLevel::Fast);
    EXPECT_EQ(expect_error([&] { decompress_chunk(stored, n - 1, c); }),
              "IO error: Decompressed size mismatch (expected 9999 bytes, got 10000)");
    EXPECT_EQ(expect_error([&] { decompress_chunk(stored, n + 1, c); }),
              "IO error: Decompressed size mismatch (expected 10001 bytes, got 10000)");
    // A payload that would expand far stops one byte past the declared size.
    Bytes bomb = compress_chunk(Bytes(20 << 20, 0), c, CompressionLevel::Fast);
    EXPECT_EQ(expect_error([&] { decompress_chunk(bomb, 100, c); }),
              "IO error: Decompressed size mismatch (expected 100 bytes, got 101)");
  }

  Bytes lz = compress_chunk(in, Codec::Lz4, CompressionLevel::Fast);
  EXPECT_EQ(decompress_chunk(lz, n + 500, Codec::Lz4), in);  // shorter, no error
  EXPECT_EQ(expect_error([&] { decompress_chunk(lz, n - 1, Codec::Lz4); }).rfind("IO error: LZ4", 0), 0u);

  EXPECT_EQ(decompress_chunk(in, 1, Codec::Store), in);
  EXPECT_EQ(decompress_chunk(in, kMaxChunkOriginalLen, Codec::Store), in);
  for (Codec c : kCodecs)
    EXPECT_EQ(expect_error([&] { decompress_chunk(in, kMaxChunkOriginalLen + 1, c); }),
              "IO error: Chunk original size 33554433 exceeds maximum 32MB safety limit");
  EXPECT_EQ(expect_error([&] { decompress_chunk(in, UINT64_MAX, Codec::Zstd); }),
            "IO error: Chunk original size 18446744073709551615 exceeds maximum 32MB safety limit");
}

TEST(ChunkCodecTest, DamagedPayloadsFailWithIoErrors) {
  const Bytes in = text_bytes(50000, 6);
  for (Codec c : {Codec::Zstd, Codec::Lz4, Codec::Lzma2}) {
    SCOPED_TRACE(int(c));
    Bytes stored = compress_chunk(in, c, CompressionLevel::Balanced);
    Bytes truncated(stored.begin(), stored.begin() + stored.size() / 2);
    Bytes flipped = stored;
    flipped[flipped.size() / 2] ^= 0x5A;
    const Bytes cases[] = {truncated, flipped, random_bytes(300, 7), Bytes{}};
    for (const Bytes& bad : cases) {
      try {
        Bytes out = decompress_chunk(bad, in.size(), c);
        // Raw LZ4 blocks and zstd frames carry no checksum: a flipped literal
        // decodes to other bytes, which the caller's digest check refuses.
        // The .xz stream's CRC-64 must catch it here.
        EXPECT_NE(c, Codec::Lzma2);
        EXPECT_EQ(&bad, &cases[1]);
        EXPECT_NE(out, in);
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Io) << e.what();
      }
    }
  }
}

TEST(ChunkCodecTest, ManyThreadsAtOnce) {
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([t, &failures] {
      Bytes stored, back;
      for (int i = 0; i < 20; ++i) {
        Bytes in = text_bytes(20000 + size_t(t * 1000 + i), uint32_t(t * 100 + i));
        Codec c = kCodecs[(t + i) % 4];
        compress_chunk(in, c, kLevels[i % 2], stored);
        decompress_chunk(stored, in.size(), c, back);
        if (back != in) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
}

// Compressions at the highest level need hundreds of MiB of workspace each;
// however many threads compress at once, the workspace reserved together
// stays within the budget (one per pool thread once grew with the cores).
TEST(ChunkCodecTest, ConcurrentCompressionStaysWithinTheMemoryBudget) {
  const Bytes data = random_bytes(8 << 20, 11);  // quick to compress even at level 22
  const uint64_t each = compression_workspace(Codec::Zstd, CompressionLevel::Maximum, data.size());
  constexpr int kThreads = 5;
  ASSERT_GT(each * kThreads, kCompressionMemoryBudget);  // all at once would not fit
  take_compression_memory_peak();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      Bytes out = compress_chunk(data, Codec::Zstd, CompressionLevel::Maximum);
      if (decompress_chunk(out, data.size(), Codec::Zstd) != data) failures++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const uint64_t peak = take_compression_memory_peak();
  EXPECT_LE(peak, kCompressionMemoryBudget);
  EXPECT_GE(peak, each);
  // xz sizes its dictionary to the chunk: preset 9 on 1 MiB needs a small
  // fraction of the 674 MiB the full preset asks for.
  EXPECT_LT(compression_workspace(Codec::Lzma2, CompressionLevel::Maximum, 1 << 20), uint64_t(32) << 20);
}

}  // namespace
}  // namespace morvane::vault
