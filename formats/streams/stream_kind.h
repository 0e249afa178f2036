// The kinds of single compressed stream, by which the decoders, the
// encoders and each library's adapter are chosen.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::formats::streams {

enum class StreamKind : uint8_t {
  Gzip,        // RFC 1952, ".gz"
  Bzip2,       // ".bz2"
  Xz,          // ".xz"
  LzmaAlone,   // ".lzma": 13-byte header, then raw LZMA1
  Brotli,      // RFC 7932, ".br"; the format has no magic
  Zstd,        // ".zst"
  Lz4,         // LZ4 frame format, ".lz4"
  RawDeflate,  // RFC 1951 without any wrapper (for ZIP entries); no magic
};

// The short name used in listings and kind tables: "gz", "bz2", "xz",
// "lzma", "br", "zst", "lz4", "deflate".
std::string_view stream_kind_name(StreamKind kind);

}  // namespace morvane::formats::streams
