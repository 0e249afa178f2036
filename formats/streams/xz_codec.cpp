// The liblzma (xz and lzma-alone) adapter of the single streams: one decoding and one
// encoding step over the library.
#include <algorithm>
#include <cstring>
#include <string>

#include <lzma.h>

#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

std::string lzma_message(lzma_ret rc) {
  switch (rc) {
    case LZMA_FORMAT_ERROR:
      return "file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    default:
      return "decoder error " + std::to_string(int(rc));
  }
}

// One lzma_code call over the given buffers; the same for both directions.
lzma_ret lzma_step(lzma_stream& s, const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish,
                   Step& step) {
  s.next_in = in;
  s.avail_in = in_n;
  s.next_out = out;
  s.avail_out = out_n;
  lzma_ret rc = lzma_code(&s, finish ? LZMA_FINISH : LZMA_RUN);
  step = {size_t(s.next_in - in), size_t(s.next_out - out), rc == LZMA_STREAM_END};
  return rc;
}

// What decoding xz blocks side by side may take before it takes fewer
// threads: a few of xz's default blocks at once.
constexpr uint64_t kThreadedMemory = uint64_t(256) << 20;

class LzmaDecode final : public DecodeCodec {
 public:
  LzmaDecode(StreamKind kind, uint64_t memlimit) : kind_(kind), memlimit_(memlimit) { init(); }
  ~LzmaDecode() override { lzma_end(&s_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool input_done) override {
    Step st;
    lzma_ret rc = lzma_step(s_, in, in_n, out, out_n, input_done, st);
    if (rc == LZMA_OK || rc == LZMA_STREAM_END) return st;
    // With LZMA_FINISH and nothing left, liblzma reports a truncated stream
    // as a buffer error; let the caller say so after taking the output.
    if (rc == LZMA_BUF_ERROR) return st;
    if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (rc == LZMA_MEMLIMIT_ERROR) over_limit(kind_, "memory limit reached");
    // A filter or check liblzma does not know (xz calls them unsupported too).
    if (rc == LZMA_OPTIONS_ERROR || rc == LZMA_UNSUPPORTED_CHECK) unsupported(kind_, lzma_message(rc));
    corrupt(kind_, lzma_message(rc));
  }
  void reset() override {
    lzma_end(&s_);
    init();
  }
  bool concatenates() const override { return kind_ == StreamKind::Xz; }
  bool opens_member(std::span<const uint8_t> head) const override { return starts_with(head, kXzMagic); }
  size_t padding_unit() const override { return kind_ == StreamKind::Xz ? 4 : 1; }

 private:
  void init() {
    s_ = LZMA_STREAM_INIT;
    lzma_ret rc;
    if (kind_ == StreamKind::Xz) {
      // Blocks that record their sizes (as multi-threaded xz writes them)
      // are decoded on several threads at once; others one after another,
      // as before. The same bytes come out either way.
      lzma_mt mt{};
      mt.threads = std::max<uint32_t>(1, lzma_cputhreads());
      mt.memlimit_stop = memlimit_;
      mt.memlimit_threading = std::min(memlimit_, kThreadedMemory);
      rc = lzma_stream_decoder_mt(&s_, &mt);
    } else {
      rc = lzma_alone_decoder(&s_, memlimit_);
    }
    if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (rc != LZMA_OK) corrupt(kind_, "cannot start the decoder");
  }
  StreamKind kind_;
  uint64_t memlimit_;
  lzma_stream s_ = LZMA_STREAM_INIT;
};

class LzmaEncode final : public EncodeCodec {
 public:
  static constexpr uint32_t kWorkerWait = 100;  // milliseconds

  LzmaEncode(StreamKind kind, uint32_t preset, uint32_t threads) : kind_(kind) {
    lzma_ret rc;
    if (kind == StreamKind::LzmaAlone) {
      lzma_options_lzma opt;
      if (lzma_lzma_preset(&opt, preset)) corrupt(kind, "bad preset");
      rc = lzma_alone_encoder(&s_, &opt);
    } else if (threads == 1) {
      rc = lzma_easy_encoder(&s_, preset, LZMA_CHECK_CRC64);
    } else {
      lzma_mt mt{};
      mt.threads = threads ? threads : std::max<uint32_t>(1, lzma_cputhreads());
      mt.preset = preset;
      mt.check = LZMA_CHECK_CRC64;
      // Bounds how long one step waits for busy workers, so the caller gets
      // to look at its cancel flag; the bytes written do not depend on it.
      mt.timeout = kWorkerWait;
      rc = lzma_stream_encoder_mt(&s_, &mt);
    }
    if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (rc != LZMA_OK) corrupt(kind, "cannot start the encoder: " + lzma_message(rc));
  }
  ~LzmaEncode() override { lzma_end(&s_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    Step st;
    lzma_ret rc = lzma_step(s_, in, in_n, out, out_n, finish, st);
    if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) corrupt(kind_, "encoder error: " + lzma_message(rc));
    return st;
  }

 private:
  StreamKind kind_;
  lzma_stream s_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<DecodeCodec> make_lzma_decode(StreamKind kind, uint64_t memory_limit) {
  return std::make_unique<LzmaDecode>(kind, memory_limit);
}
std::unique_ptr<EncodeCodec> make_lzma_encode(StreamKind kind, uint32_t level, uint32_t threads) {
  return std::make_unique<LzmaEncode>(kind, level, threads);
}

}  // namespace morvane::formats::streams
