// The zlib (gzip and raw Deflate) adapter of the single streams: one decoding and one
// encoding step over the library.
#include <algorithm>
#include <cstring>
#include <string>

#include <zlib.h>

#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

// Both classes drive one zlib stream each through repeated steps: the caller lends an input and an
// output buffer, zlib moves its pointers along them, and the distance moved comes back as the
// bytes consumed and produced. The stream's state lives in the object between steps, so leftover
// input must be offered again. Failures leave as exceptions, with running out of memory kept apart
// from bad data.
class ZlibDecode final : public DecodeCodec {
 public:
  ZlibDecode(StreamKind kind) : kind_(kind) {
    int rc = inflateInit2(&z_, window_bits());
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) corrupt(kind_, "cannot start the decoder");
  }
  ~ZlibDecode() override { inflateEnd(&z_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    z_.next_in = const_cast<Bytef*>(in);
    // zlib counts in 32 bits, so a larger buffer is used in part: of 5 GiB, one step offers
    // 4294967295 bytes and the returned count shows the rest is still due.
    z_.avail_in = uInt(std::min<size_t>(in_n, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = uInt(std::min<size_t>(out_n, UINT32_MAX));
    int rc = inflate(&z_, Z_NO_FLUSH);
    Step s{size_t(z_.next_in - in), size_t(z_.next_out - out), rc == Z_STREAM_END};
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_NEED_DICT) corrupt(kind_, "a preset dictionary is required");
    if (rc == Z_DATA_ERROR) corrupt(kind_, z_.msg ? z_.msg : "invalid data");
    // Z_BUF_ERROR only means no progress was possible with these buffers; the step then reports
    // zero bytes and no end, which leaves judging a truncated stream to the caller.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) corrupt(kind_, z_.msg ? z_.msg : "decoder error");
    return s;
  }
  // Keeps the window mode and the allocated state, so the next gzip member starts without a new
  // inflateInit2.
  void reset() override { inflateReset(&z_); }
  bool concatenates() const override { return kind_ == StreamKind::Gzip; }
  bool opens_member(std::span<const uint8_t> head) const override { return starts_with(head, kGzipMagic); }

 private:
  // 15 + 16: a gzip wrapper with its CRC-32 and length trailer; -15: raw.
  int window_bits() const { return kind_ == StreamKind::Gzip ? 15 + 16 : -15; }
  StreamKind kind_;
  // Zeroed allocator hooks make zlib use its own malloc-based ones.
  z_stream z_{};
};

class ZlibEncode final : public EncodeCodec {
 public:
  ZlibEncode(StreamKind kind, int level) : kind_(kind) {
    bool gzip = kind == StreamKind::Gzip;
    int rc = deflateInit2(&z_, level, Z_DEFLATED, gzip ? 15 + 16 : -15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) corrupt(kind_, "cannot start the encoder (bad level?)");
    if (gzip) {
      // No name, comment or extra field; time 0; OS "unknown" (255).
      header_.os = 255;
      // zlib keeps this pointer and reads it when deflate writes the header, so header_ must be a
      // member and be set before the first step.
      deflateSetHeader(&z_, &header_);
    }
  }
  ~ZlibEncode() override { deflateEnd(&z_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = uInt(std::min<size_t>(in_n, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = uInt(std::min<size_t>(out_n, UINT32_MAX));
    // Once finish is passed, steps must repeat with it until Z_STREAM_END, since the trailer may
    // not fit in one output buffer.
    int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) corrupt(kind_, "encoder error");
    return {size_t(z_.next_in - in), size_t(z_.next_out - out), rc == Z_STREAM_END};
  }

 private:
  StreamKind kind_;
  z_stream z_{};
  gz_header header_{};
};

}  // namespace

std::unique_ptr<DecodeCodec> make_zlib_decode(StreamKind kind) { return std::make_unique<ZlibDecode>(kind); }
std::unique_ptr<EncodeCodec> make_zlib_encode(StreamKind kind, int level) {
  return std::make_unique<ZlibEncode>(kind, level);
}

}  // namespace morvane::formats::streams
