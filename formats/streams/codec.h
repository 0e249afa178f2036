// What the single streams' codec adapters share: the step each one runs,
// the faults it throws and the signatures it knows. Each library's adapter
// lives in a file of its own (zlib_codec.cpp, xz_codec.cpp...); the member
// handling and the buffer pumping over any of them are streams.cpp's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/le.h"
#include "formats/archive.h"
#include "formats/streams/stream_kind.h"

namespace morvane::formats::streams {

constexpr std::array<uint8_t, 2> kGzipMagic = {0x1F, 0x8B};
constexpr std::array<uint8_t, 3> kBzip2Magic = {'B', 'Z', 'h'};
constexpr std::array<uint8_t, 6> kXzMagic = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint32_t kZstdMagic = 0xFD2FB528;
constexpr uint32_t kLz4Magic = 0x184D2204;
// zstd and LZ4 share the skippable-frame range 0x184D2A50..0x184D2A5F.
constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr uint32_t kSkippableMagic = 0x184D2A50;

// The longest magic a codec checks at a member boundary.
constexpr size_t kMaxMagic = 6;

[[noreturn]] inline void corrupt(StreamKind kind, std::string_view what) {
  throw FormatError(FormatError::Kind::Corrupt,
                    std::string(stream_kind_name(kind)) + " stream is corrupt: " + std::string(what));
}

// A stream whose method or options this build does not decode: not damage.
[[noreturn]] inline void unsupported(StreamKind kind, std::string_view what) {
  throw FormatError(FormatError::Kind::Unsupported,
                    std::string(stream_kind_name(kind)) + " stream is not supported: " + std::string(what));
}

[[noreturn]] inline void truncated(StreamKind kind) {
  throw TruncatedInput(std::string(stream_kind_name(kind)) + " stream is truncated (unexpected end of input)");
}

[[noreturn]] inline void over_limit(StreamKind kind, std::string_view what) {
  throw FormatError(FormatError::Kind::Limit, std::string(stream_kind_name(kind)) +
                                                  " stream needs more memory than allowed: " + std::string(what));
}

struct Step {
  size_t consumed = 0;
  size_t produced = 0;
  bool end = false;  // a member (or for encoders: the whole stream) ended here
};

class DecodeCodec {
 public:
  virtual ~DecodeCodec() = default;
  // Decodes from `in` into `out`. `input_done` says no input follows.
  virtual Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool input_done) = 0;
  // Prepares for the next member after `end`.
  virtual void reset() = 0;
  // Whether the format allows another member after the first, and whether
  // `head` (kMaxMagic bytes, or fewer at end of input) opens one.
  virtual bool concatenates() const { return true; }
  virtual bool opens_member(std::span<const uint8_t> head) const = 0;
  // xz only: zero padding between and after streams comes in fours.
  virtual size_t padding_unit() const { return 1; }
};

inline bool starts_with(std::span<const uint8_t> head, std::span<const uint8_t> magic) {
  return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

inline bool is_frame_magic(std::span<const uint8_t> head, uint32_t magic) {
  if (head.size() < 4) return false;
  uint32_t m = base::load_le32(head.data());
  return m == magic || (m & kSkippableMask) == kSkippableMagic;
}

class EncodeCodec {
 public:
  virtual ~EncodeCodec() = default;
  // Compresses from `in` into `out` (an empty buffer of `out_n` bytes); with
  // `finish` ends the stream, and `end` says it is complete.
  virtual Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) = 0;
  // Smallest output buffer the codec can always make progress in.
  virtual size_t min_output() const { return 0; }
};

// The adapters, one pair per library.
std::unique_ptr<DecodeCodec> make_zlib_decode(StreamKind kind);
std::unique_ptr<EncodeCodec> make_zlib_encode(StreamKind kind, int level);
std::unique_ptr<DecodeCodec> make_bzip2_decode();
std::unique_ptr<EncodeCodec> make_bzip2_encode(int level);
std::unique_ptr<DecodeCodec> make_lzma_decode(StreamKind kind, uint64_t memory_limit);
std::unique_ptr<EncodeCodec> make_lzma_encode(StreamKind kind, uint32_t level, uint32_t threads);
std::unique_ptr<DecodeCodec> make_brotli_decode();
std::unique_ptr<EncodeCodec> make_brotli_encode(int level);
std::unique_ptr<DecodeCodec> make_zstd_decode(uint64_t memory_limit);
std::unique_ptr<EncodeCodec> make_zstd_encode(int level, bool checksum, uint32_t threads);
std::unique_ptr<DecodeCodec> make_lz4_decode();
std::unique_ptr<EncodeCodec> make_lz4_encode(int level);

}  // namespace morvane::formats::streams
