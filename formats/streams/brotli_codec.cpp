// The libbrotli adapter of the single streams: one decoding and one
// encoding step over the library.
#include <cstring>
#include <string>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

// Adapts libbrotli's streaming calls to the shared step interface, one class per direction, each
// owning its library state from constructor to destructor. A caller hands `run` an input and an
// output buffer, and the distance the library moves each pointer becomes the counts in the
// returned Step. Input past `consumed` has to be passed again on the next call. A failed library
// step is thrown as a corrupt stream, a failed allocation as bad_alloc.
class BrotliDecode final : public DecodeCodec {
 public:
  BrotliDecode() { init(); }
  ~BrotliDecode() override { BrotliDecoderDestroyInstance(st_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    const uint8_t* next_in = in;
    size_t avail_in = in_n;
    uint8_t* next_out = out;
    size_t avail_out = out_n;
    auto rc = BrotliDecoderDecompressStream(st_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // With 100 input bytes of which the library leaves 30, `consumed` is 70. Needing more input or
    // more output room is no error: it just leaves `end` false.
    Step s{size_t(next_in - in), size_t(next_out - out), rc == BROTLI_DECODER_RESULT_SUCCESS};
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      corrupt(StreamKind::Brotli, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st_)));
    }
    return s;
  }
  void reset() override {
    // libbrotli cannot rewind a decoder state, so a fresh start takes a new instance.
    BrotliDecoderDestroyInstance(st_);
    init();
  }
  // A Brotli stream has no magic and the format defines no concatenation.
  bool concatenates() const override { return false; }
  bool opens_member(std::span<const uint8_t>) const override { return false; }

 private:
  void init() {
    st_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st_) throw std::bad_alloc();
  }
  BrotliDecoderState* st_ = nullptr;
};

class BrotliEncode final : public EncodeCodec {
 public:
  explicit BrotliEncode(int quality) : st_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!st_) throw std::bad_alloc();
    BrotliEncoderSetParameter(st_, BROTLI_PARAM_QUALITY, uint32_t(quality));
    // The window is given as a base-2 logarithm, so 22 means about 4 MiB.
    BrotliEncoderSetParameter(st_, BROTLI_PARAM_LGWIN, 22);
  }
  ~BrotliEncode() override { BrotliEncoderDestroyInstance(st_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    const uint8_t* next_in = in;
    size_t avail_in = in_n;
    uint8_t* next_out = out;
    size_t avail_out = out_n;
    if (!BrotliEncoderCompressStream(st_, finish ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS, &avail_in,
                                     &next_in, &avail_out, &next_out, nullptr)) {
      corrupt(StreamKind::Brotli, "encoder error");
    }
    // Finishing can take several calls when the output buffer is small; `end` stays false until
    // the library has handed out everything.
    return {size_t(next_in - in), size_t(next_out - out), finish && BrotliEncoderIsFinished(st_)};
  }

 private:
  BrotliEncoderState* st_;
};

}  // namespace

std::unique_ptr<DecodeCodec> make_brotli_decode() { return std::make_unique<BrotliDecode>(); }
std::unique_ptr<EncodeCodec> make_brotli_encode(int level) { return std::make_unique<BrotliEncode>(level); }

}  // namespace morvane::formats::streams
