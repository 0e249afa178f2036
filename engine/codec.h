// Chunk codecs of the vault: store, zstd, raw LZ4 blocks and .xz streams.
//
// Every function here may be called from many threads at once. Decoder
// contexts are per thread; encoder contexts come from one pool bounded by
// memory (kCompressionMemoryBudget), so peak memory does not grow with the
// number of cores, and are reused, so compressing a chunk seldom creates a
// context. Failures throw ArchiveError of kind Io (the codec
// library's message, or an invalid-data error for the size checks); callers
// that need another kind (the chunker's Compression) rewrap the text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::base {
class ArchiveError;
}

namespace morvane::vault {

// Codec id, stored as u16 in every chunk header.
enum class Codec : uint16_t {
  Store = 0,  // the chunk data unchanged
  Zstd = 1,   // one Zstandard frame
  Lz4 = 2,    // one raw LZ4 block: no frame, no size prefix
  Lzma2 = 3,  // one complete .xz stream with a CRC-64 check
};

// The codec for a stored id, or nothing for an unknown one.
std::optional<Codec> codec_from_id(uint16_t id);

// The error of a stored codec id this build does not know: invalid data to
// the record readers ("IO error: Unknown codec id"), a method the reader
// does not handle to whoever is shown it.
base::ArchiveError unknown_codec_id();

// The level value is used as a number (zstd's level); it is never stored.
enum class CompressionLevel : uint8_t {
  Fast = 1,       // zstd 1, xz preset 3
  Balanced = 10,  // zstd 10, xz preset 6
  Maximum = 22,   // zstd 22, xz preset 9 extreme
};

// The largest chunk a reader accepts to decode (32 MiB).
inline constexpr uint64_t kMaxChunkOriginalLen = 33554432;

// Workspace that all compressions running at once may hold, over every
// thread of the process: a compression whose codec reports a workspace that
// does not fit beside the running ones waits for them.
inline constexpr uint64_t kCompressionMemoryBudget = uint64_t(512) << 20;

// The encoder workspace the codec library reports for one input size.
uint64_t compression_workspace(Codec codec, CompressionLevel level, size_t input_len);
// The most encoder workspace reserved at once since the last call.
uint64_t take_compression_memory_peak();

// Compresses one chunk into `out` (replacing its contents; its capacity is
// reused). LZ4 ignores the level. LZMA2, the slow codec, looks at `cancel`
// while it works and stops with the compression cancel error.
void compress_chunk(std::span<const uint8_t> data, Codec codec, CompressionLevel level, std::vector<uint8_t>& out,
                    const std::atomic<bool>* cancel = nullptr);
std::vector<uint8_t> compress_chunk(std::span<const uint8_t> data, Codec codec, CompressionLevel level);

// Decodes one stored chunk into `out` (replacing its contents).
// `expected_len` is the chunk header's original_len: above 32 MiB it is
// refused before decoding; zstd and xz never produce more than
// expected_len + 1 bytes and fail unless exactly expected_len came out; an
// LZ4 block may come out shorter (the caller's digest check catches it);
// Store returns the stored bytes unchanged.
void decompress_chunk(std::span<const uint8_t> stored, uint64_t expected_len, Codec codec, std::vector<uint8_t>& out);
std::vector<uint8_t> decompress_chunk(std::span<const uint8_t> stored, uint64_t expected_len, Codec codec);

}  // namespace morvane::vault
