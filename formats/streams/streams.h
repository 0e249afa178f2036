// Single compressed streams: gzip, bzip2, xz, lzma-alone, Brotli, Zstandard
// and LZ4 frames, plus raw Deflate for container formats that embed it.
//
// A Decoder wraps an InputStream of compressed bytes and is itself an
// InputStream of decoded bytes; an Encoder wraps an OutputStream and is
// itself an OutputStream. Both keep one input and one output buffer for
// their lifetime, so memory is bounded by those buffers and the codec's own
// window, never by the stream's size.
//
// Decoding is strict: every member of a multi-member stream is decoded
// (concatenated gzip members, bzip2 streams, xz streams, zstd and LZ4
// frames), every trailer checksum the format carries is checked, and input
// that ends before the stream does is an error. A fault throws
// FormatError(Kind::Corrupt) at the read that meets it; an error of the
// underlying stream passes through unchanged. Data that follows the last
// member is accepted only when it is all zero bytes (tape-style padding);
// anything else is an error, unless the caller takes it as
// trailing data (DecoderOptions::trailing_data), as gzip and bzip2 do.
//
// Objects here are not thread-safe; one thread drives one decoder/encoder.
// The source or sink must outlive the object unless it is handed over as a
// unique_ptr.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/streams/stream_kind.h"

namespace morvane::formats::streams {

// The file-name suffix with its dot: ".gz", ".bz2", ... ("" for RawDeflate).
std::string stream_kind_suffix(StreamKind kind);
// The kind whose short name is `name` ("gz", "zst"...), if any.
std::optional<StreamKind> stream_kind_from_name(std::string_view name);

// Whether `head` opens a stream of `kind` by its signature: the content
// test of the stream rows of the format catalogue. Brotli, lzma-alone and
// raw Deflate have no signature and are never told by content.
bool sniff_stream(StreamKind kind, std::span<const uint8_t> head);

// Whatever a caller asks, liblzma never gets more than this: enough for the
// largest dictionary xz writes (1.5 GiB), while an lzma-alone header that
// declares 4 GiB is refused rather than allocated.
inline constexpr uint64_t kMaxLzmaMemory = uint64_t(1600) << 20;

struct DecoderOptions {
  // Decode every member/stream/frame until the input ends. When false the
  // decoder stops at the end of the first one and ignores what follows
  // (ZIP entries, which are bounded by their own sizes, use this).
  bool all_members = true;
  // Codec memory cap in bytes for xz and lzma-alone (liblzma's memlimit;
  // UINT64_MAX means none) and the window cap for zstd (rounded down to a
  // power of two, at most 2 GiB; UINT64_MAX keeps zstd's default 128 MiB
  // cap, as the zstd tool does). Beyond it a read throws Kind::Limit.
  uint64_t memory_limit = UINT64_MAX;
  // Size of the compressed-input buffer.
  size_t input_buffer = 64 * 1024;
  // gzip and bzip2 only: bytes after a complete member that neither open
  // another member nor are zero padding end the stream instead of failing
  // it; they are read to the end, counted and handed here once. Every
  // member before them has been decoded and verified.
  std::function<void(uint64_t bytes)> trailing_data = nullptr;
};

class Decoder : public base::InputStream {
 public:
  virtual StreamKind kind() const = 0;
  // Compressed bytes taken from the source so far (read ahead included).
  uint64_t bytes_in() const { return in_total_; }
  // Decoded bytes returned so far.
  uint64_t bytes_out() const { return out_total_; }
  // Members (gzip members, bzip2/xz streams, zstd/LZ4 frames) completed so
  // far, checksums verified.
  uint64_t members() const { return members_; }

 protected:
  uint64_t in_total_ = 0;
  uint64_t out_total_ = 0;
  uint64_t members_ = 0;
};

// A decoder reading compressed bytes from `source`.
std::unique_ptr<Decoder> make_decoder(StreamKind kind, base::InputStream& source, const DecoderOptions& options = {});
// The same, owning its source.
std::unique_ptr<Decoder> make_decoder(StreamKind kind, std::unique_ptr<base::InputStream> source,
                                      const DecoderOptions& options = {});

struct EncoderOptions {
  // Codec level; nullopt takes the kind's default: gzip/Deflate 6, bzip2
  // block size 6 (work factor 30), xz and lzma-alone preset 6, zstd 6,
  // Brotli quality 9 (window 22), LZ4 0 (the fast default).
  std::optional<int> level;
  // xz and zstd: encoder threads (1 = single-threaded, 0 = one per core).
  // Several threads give other bytes than one (the same for any count
  // above one), and every reader opens both.
  uint32_t threads = 1;
  // zstd only: write the frame's content checksum.
  bool checksum = false;
  // Size of the compressed-output buffer.
  size_t output_buffer = 64 * 1024;
  // Looked at between the codec's steps, also while finish() drains the
  // workers: a set flag stops the write or finish with the compression
  // cancel error, and the unfinished stream is dropped unflushed. A step
  // takes at most one write's input, or 100 ms of waiting for xz's workers.
  const std::atomic<bool>* cancel = nullptr;
};

// Fixed header choices, so output is reproducible: a gzip member has no
// name, comment or extra field, modification time 0 and OS byte 255; xz
// uses CRC-64; LZ4 frames use independent 64 KiB blocks, no block or content
// checksum and no content size.
class Encoder : public base::OutputStream {
 public:
  // Ends the stream (trailer, checksums), writes everything to the sink and
  // flushes it. No write may follow. A destroyed encoder that was never
  // finished leaves an incomplete stream behind (and throws nothing).
  virtual void finish() = 0;
  virtual StreamKind kind() const = 0;
  uint64_t bytes_in() const { return in_total_; }
  uint64_t bytes_out() const { return out_total_; }

 protected:
  uint64_t in_total_ = 0;
  uint64_t out_total_ = 0;
};

std::unique_ptr<Encoder> make_encoder(StreamKind kind, base::OutputStream& sink, const EncoderOptions& options = {});
std::unique_ptr<Encoder> make_encoder(StreamKind kind, std::unique_ptr<base::OutputStream> sink,
                                      const EncoderOptions& options = {});

// Copies all of `in` to `out` through a buffer of `buffer` bytes; returns the
// number of bytes copied.
uint64_t copy_stream(base::InputStream& in, base::OutputStream& out, size_t buffer = 64 * 1024);

}  // namespace morvane::formats::streams
