// The libbz2 adapter of the single streams: one decoding and one
// encoding step over the library.
#include <algorithm>
#include <cstring>
#include <string>

#include <bzlib.h>

#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

// Adapts libbz2 to the shared step interface, with one `bz_stream` per object that lives from
// `init` or the encoder's constructor to the destructor. Each `run` points the stream at the
// caller's buffers afresh, makes one library call and derives the counts from how far the pointers
// moved. The buffers are therefore borrowed for that call alone. Library return codes become
// either a Step or an exception.
class Bzip2Decode final : public DecodeCodec {
 public:
  Bzip2Decode() { init(); }
  ~Bzip2Decode() override { BZ2_bzDecompressEnd(&bz_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    // libbz2 counts in 32 bits. Without the clamp a buffer of exactly 4 GiB would be cast to 0;
    // with it, the rest is left unconsumed for a later call.
    bz_.avail_in = unsigned(std::min<size_t>(in_n, UINT32_MAX));
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = unsigned(std::min<size_t>(out_n, UINT32_MAX));
    int rc = BZ2_bzDecompress(&bz_);
    Step s{size_t(reinterpret_cast<uint8_t*>(bz_.next_in) - in), size_t(reinterpret_cast<uint8_t*>(bz_.next_out) - out),
           rc == BZ_STREAM_END};
    switch (rc) {
      case BZ_OK:
      case BZ_STREAM_END:
        return s;
      case BZ_MEM_ERROR:
        throw std::bad_alloc();
      case BZ_DATA_ERROR:
        // `corrupt` never returns, so these cases need no break.
        corrupt(StreamKind::Bzip2, "data check failed");
      case BZ_DATA_ERROR_MAGIC:
        corrupt(StreamKind::Bzip2, "bad stream header");
      default:
        corrupt(StreamKind::Bzip2, "decoder error " + std::to_string(rc));
    }
  }
  void reset() override {
    BZ2_bzDecompressEnd(&bz_);
    init();
  }
  bool opens_member(std::span<const uint8_t> head) const override {
    // The byte after the magic is the block size digit, so a head of three bytes is not enough to
    // open a member.
    return starts_with(head, kBzip2Magic) && head.size() > 3 && head[3] >= '1' && head[3] <= '9';
  }

 private:
  void init() {
    // Null allocator pointers make the library use malloc and free.
    bz_ = {};
    int rc = BZ2_bzDecompressInit(&bz_, 0, 0);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    if (rc != BZ_OK) corrupt(StreamKind::Bzip2, "cannot start the decoder");
  }
  bz_stream bz_{};
};

class Bzip2Encode final : public EncodeCodec {
 public:
  explicit Bzip2Encode(int block) {
    // `block` counts units of 100,000 bytes and must be 1 to 9; the library rejects other values,
    // which ends in the second check below.
    int rc = BZ2_bzCompressInit(&bz_, block, 0, 30);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    if (rc != BZ_OK) corrupt(StreamKind::Bzip2, "cannot start the encoder (bad block size?)");
  }
  ~Bzip2Encode() override { BZ2_bzCompressEnd(&bz_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    bz_.avail_in = unsigned(std::min<size_t>(in_n, UINT32_MAX));
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = unsigned(std::min<size_t>(out_n, UINT32_MAX));
    int rc = BZ2_bzCompress(&bz_, finish ? BZ_FINISH : BZ_RUN);
    // Progress codes are positive and errors negative, so the sign alone tells them apart.
    if (rc < 0) corrupt(StreamKind::Bzip2, "encoder error " + std::to_string(rc));
    return {size_t(reinterpret_cast<uint8_t*>(bz_.next_in) - in),
            size_t(reinterpret_cast<uint8_t*>(bz_.next_out) - out), rc == BZ_STREAM_END};
  }

 private:
  bz_stream bz_{};
};

}  // namespace

std::unique_ptr<DecodeCodec> make_bzip2_decode() { return std::make_unique<Bzip2Decode>(); }
std::unique_ptr<EncodeCodec> make_bzip2_encode(int level) { return std::make_unique<Bzip2Encode>(level); }

}  // namespace morvane::formats::streams
