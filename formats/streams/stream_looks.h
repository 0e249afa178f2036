// How the compress dialog words the streams it writes: shared by each
// single stream's row and the row of the compressed tar inside it, which is
// written with the same encoder at the same level.
#pragma once

#include "formats/format_row.h"

namespace morvane::formats::streams {

inline constexpr const char* kGzipMethod = "gzip (Deflate), level 6";
inline constexpr const char* kBzip2Method = "bzip2, level 6";
inline constexpr const char* kXzMethod = "xz (LZMA2), preset 6";
inline constexpr const char* kBrotliMethod = "Brotli, quality 9";
inline constexpr const char* kZstdMethod = "Zstandard, level 6";
inline constexpr const char* kLz4Method = "LZ4, default level";

inline constexpr FormatPitch kBrotliPitch = {
    .tag = "BROTLI STREAM",
    .look = "zip",
    .text = "**High-Density Brotli:** Modern web-grade compression ideal for source trees, text, and assets."};
inline constexpr FormatPitch kZstdPitch = {
    .tag = "ZSTANDARD",
    .look = "zip",
    .text =
        "**Ultra-Fast Zstd:** Multi-platform Linux/macOS standard combining high compression with blazing "
        "decompression speed."};

}  // namespace morvane::formats::streams
