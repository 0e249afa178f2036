// The liblz4 (the frame format) adapter of the single streams: one decoding and one
// encoding step over the library.
#include <algorithm>
#include <cstring>
#include <string>

#include <lz4frame.h>

#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

// Adapts the LZ4 frame API to the shared step interface. The decoder makes one library call per
// `run`, while the encoder spreads a frame over its calls: header on the first, at most one chunk
// of input on each, and the end mark once `finish` is set and the input is used up. Each object
// owns its library context, and library errors surface as corrupt streams.
class Lz4Decode final : public DecodeCodec {
 public:
  Lz4Decode() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx_, LZ4F_VERSION))) throw std::bad_alloc();
  }
  ~Lz4Decode() override { LZ4F_freeDecompressionContext(ctx_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    // These carry the buffer sizes in and the bytes used out.
    size_t src = in_n, dst = out_n;
    size_t rc = LZ4F_decompress(ctx_, out, &dst, in, &src, nullptr);
    if (LZ4F_isError(rc)) corrupt(StreamKind::Lz4, LZ4F_getErrorName(rc));
    // The library returns 0 once a frame is complete, otherwise a hint of how much input it wants
    // next.
    return {src, dst, rc == 0};
  }
  void reset() override { LZ4F_resetDecompressionContext(ctx_); }
  bool opens_member(std::span<const uint8_t> head) const override { return is_frame_magic(head, kLz4Magic); }

 private:
  LZ4F_dctx* ctx_ = nullptr;
};

class Lz4Encode final : public EncodeCodec {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  explicit Lz4Encode(int level) {
    if (LZ4F_isError(LZ4F_createCompressionContext(&ctx_, LZ4F_VERSION))) throw std::bad_alloc();
    prefs_.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs_.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs_.compressionLevel = level;
  }
  ~Lz4Encode() override { LZ4F_freeCompressionContext(ctx_); }

  // The first call writes the frame header ahead of the data, so its largest size is added to the
  // bound for one chunk.
  size_t min_output() const override { return LZ4F_compressBound(kChunk, &prefs_) + LZ4F_HEADER_SIZE_MAX; }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    size_t produced = 0;
    // The header waits for the first call because the constructor has no output buffer.
    if (!begun_) {
      produced = check(LZ4F_compressBegin(ctx_, out, out_n, &prefs_));
      begun_ = true;
    }
    size_t take = std::min(in_n, kChunk);
    if (take) produced += check(LZ4F_compressUpdate(ctx_, out + produced, out_n - produced, in, take, nullptr));
    // An input of 200,000 bytes takes three full chunks and one of 3,392; just the last one closes
    // the frame. Empty input still yields a header and an end mark.
    if (finish && take == in_n) {
      produced += check(LZ4F_compressEnd(ctx_, out + produced, out_n - produced, nullptr));
      return {take, produced, true};
    }
    return {take, produced, false};
  }

 private:
  static size_t check(size_t rc) {
    if (LZ4F_isError(rc)) corrupt(StreamKind::Lz4, LZ4F_getErrorName(rc));
    return rc;
  }
  LZ4F_cctx* ctx_ = nullptr;
  LZ4F_preferences_t prefs_{};
  bool begun_ = false;
};

}  // namespace

std::unique_ptr<DecodeCodec> make_lz4_decode() { return std::make_unique<Lz4Decode>(); }
std::unique_ptr<EncodeCodec> make_lz4_encode(int level) { return std::make_unique<Lz4Encode>(level); }

}  // namespace morvane::formats::streams
