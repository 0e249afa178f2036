// Decoders and encoders of the single compressed streams over the Debian
// codec libraries (zlib, libbz2, liblzma, libbrotli, libzstd, liblz4).
//
// Each codec is a small adapter with one step function; the member-boundary
// handling (next member, zero padding, trailing garbage, truncation) is
// written once in StreamDecoder, and the buffer pumping once in
// StreamEncoder.
#include "formats/streams/streams.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the allocation hooks
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "formats/streams/big_memory.h"

namespace morvane::formats::streams {

namespace {

using base::InputStream;
using base::OutputStream;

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

[[noreturn]] void corrupt(StreamKind kind, std::string_view what) {
  throw FormatError(FormatError::Kind::Corrupt,
                    std::string(stream_kind_name(kind)) + " stream is corrupt: " + std::string(what));
}

// A stream whose method or options this build does not decode: not damage.
[[noreturn]] void unsupported(StreamKind kind, std::string_view what) {
  throw FormatError(FormatError::Kind::Unsupported,
                    std::string(stream_kind_name(kind)) + " stream is not supported: " + std::string(what));
}

[[noreturn]] void truncated(StreamKind kind) {
  throw FormatError(FormatError::Kind::Corrupt,
                    std::string(stream_kind_name(kind)) + " stream is truncated (unexpected end of input)");
}

[[noreturn]] void over_limit(StreamKind kind, std::string_view what) {
  throw FormatError(FormatError::Kind::Limit, std::string(stream_kind_name(kind)) +
                                                  " stream needs more memory than allowed: " + std::string(what));
}

struct Step {
  size_t consumed = 0;
  size_t produced = 0;
  bool end = false;  // a member (or for encoders: the whole stream) ended here
};

// ---------------------------------------------------------------------------
// Decoding codecs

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

bool starts_with(std::span<const uint8_t> head, std::span<const uint8_t> magic) {
  return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

bool is_frame_magic(std::span<const uint8_t> head, uint32_t magic) {
  if (head.size() < 4) return false;
  uint32_t m = base::load_le32(head.data());
  return m == magic || (m & kSkippableMask) == kSkippableMagic;
}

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
    z_.avail_in = uInt(std::min<size_t>(in_n, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = uInt(std::min<size_t>(out_n, UINT32_MAX));
    int rc = inflate(&z_, Z_NO_FLUSH);
    Step s{size_t(z_.next_in - in), size_t(z_.next_out - out), rc == Z_STREAM_END};
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_NEED_DICT) corrupt(kind_, "a preset dictionary is required");
    if (rc == Z_DATA_ERROR) corrupt(kind_, z_.msg ? z_.msg : "invalid data");
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) corrupt(kind_, z_.msg ? z_.msg : "decoder error");
    return s;
  }
  void reset() override { inflateReset(&z_); }
  bool concatenates() const override { return kind_ == StreamKind::Gzip; }
  bool opens_member(std::span<const uint8_t> head) const override { return starts_with(head, kGzipMagic); }

 private:
  // 15 + 16: a gzip wrapper with its CRC-32 and length trailer; -15: raw.
  int window_bits() const { return kind_ == StreamKind::Gzip ? 15 + 16 : -15; }
  StreamKind kind_;
  z_stream z_{};
};

class Bzip2Decode final : public DecodeCodec {
 public:
  Bzip2Decode() { init(); }
  ~Bzip2Decode() override { BZ2_bzDecompressEnd(&bz_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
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
    return starts_with(head, kBzip2Magic) && head.size() > 3 && head[3] >= '1' && head[3] <= '9';
  }

 private:
  void init() {
    bz_ = {};
    int rc = BZ2_bzDecompressInit(&bz_, 0, 0);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    if (rc != BZ_OK) corrupt(StreamKind::Bzip2, "cannot start the decoder");
  }
  bz_stream bz_{};
};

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
    Step s{size_t(next_in - in), size_t(next_out - out), rc == BROTLI_DECODER_RESULT_SUCCESS};
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      corrupt(StreamKind::Brotli, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st_)));
    }
    return s;
  }
  void reset() override {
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

// The window, tables and (with workers) job buffers are megabytes each.
constexpr ZSTD_customMem kZstdMemory = {big_alloc, big_free, nullptr};

class ZstdDecode final : public DecodeCodec {
 public:
  explicit ZstdDecode(uint64_t memory_limit) : ctx_(ZSTD_createDCtx_advanced(kZstdMemory)) {
    if (!ctx_) throw std::bad_alloc();
    if (memory_limit != UINT64_MAX) {
      int log = 10;
      while (log < 31 && (uint64_t(1) << (log + 1)) <= memory_limit) ++log;
      ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, log);
    }
  }
  ~ZstdDecode() override { ZSTD_freeDCtx(ctx_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    ZSTD_inBuffer ib{in, in_n, 0};
    ZSTD_outBuffer ob{out, out_n, 0};
    size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
    if (ZSTD_isError(rc)) {
      if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
        over_limit(StreamKind::Zstd, ZSTD_getErrorName(rc));
      }
      if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      corrupt(StreamKind::Zstd, ZSTD_getErrorName(rc));
    }
    return {ib.pos, ob.pos, rc == 0};
  }
  void reset() override { ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only); }
  bool opens_member(std::span<const uint8_t> head) const override { return is_frame_magic(head, kZstdMagic); }

 private:
  ZSTD_DCtx* ctx_;
};

class Lz4Decode final : public DecodeCodec {
 public:
  Lz4Decode() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx_, LZ4F_VERSION))) throw std::bad_alloc();
  }
  ~Lz4Decode() override { LZ4F_freeDecompressionContext(ctx_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool) override {
    size_t src = in_n, dst = out_n;
    size_t rc = LZ4F_decompress(ctx_, out, &dst, in, &src, nullptr);
    if (LZ4F_isError(rc)) corrupt(StreamKind::Lz4, LZ4F_getErrorName(rc));
    return {src, dst, rc == 0};
  }
  void reset() override { LZ4F_resetDecompressionContext(ctx_); }
  bool opens_member(std::span<const uint8_t> head) const override { return is_frame_magic(head, kLz4Magic); }

 private:
  LZ4F_dctx* ctx_ = nullptr;
};

std::unique_ptr<DecodeCodec> make_decode_codec(StreamKind kind, const DecoderOptions& o) {
  switch (kind) {
    case StreamKind::Gzip:
    case StreamKind::RawDeflate:
      return std::make_unique<ZlibDecode>(kind);
    case StreamKind::Bzip2:
      return std::make_unique<Bzip2Decode>();
    case StreamKind::Xz:
    case StreamKind::LzmaAlone:
      return std::make_unique<LzmaDecode>(kind, std::min(o.memory_limit, kMaxLzmaMemory));
    case StreamKind::Brotli:
      return std::make_unique<BrotliDecode>();
    case StreamKind::Zstd:
      return std::make_unique<ZstdDecode>(o.memory_limit);
    case StreamKind::Lz4:
      return std::make_unique<Lz4Decode>();
  }
  throw FormatError(FormatError::Kind::Unsupported, "unknown stream kind");
}

// The shared decoding loop over one codec.
class StreamDecoder final : public Decoder {
 public:
  StreamDecoder(StreamKind kind, InputStream& source, std::unique_ptr<InputStream> owned, const DecoderOptions& o)
      : kind_(kind),
        owned_(std::move(owned)),
        source_(source),
        all_members_(o.all_members),
        trailing_data_(o.trailing_data),
        codec_(make_decode_codec(kind, o)),
        buf_size_(std::max<size_t>(o.input_buffer, 2 * kMaxMagic)),
        buf_(std::make_unique_for_overwrite<uint8_t[]>(buf_size_)) {}

  StreamKind kind() const override { return kind_; }

  size_t read_some(void* p, size_t n) override {
    // A library's stream after a failure is in no state to be called again
    // (libbz2 dereferences freed state): the first failure is the answer
    // to every later call.
    if (failure_) std::rethrow_exception(failure_);
    try {
      return decode_some(static_cast<uint8_t*>(p), n);
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
  }

 private:
  enum class State { Running, Boundary, Done };

  size_t decode_some(uint8_t* out, size_t n) {
    if (n == 0) return 0;
    for (;;) {
      if (state_ == State::Done) return 0;
      if (state_ == State::Boundary) {
        next_member();
        continue;
      }
      if (pos_ == end_ && !eof_) refill();
      Step s = codec_->run(buf_.get() + pos_, end_ - pos_, out, n, eof_ && pos_ == end_);
      pos_ += s.consumed;
      if (s.end) {
        ++members_;
        state_ = all_members_ ? State::Boundary : State::Done;
      }
      if (s.produced) {
        out_total_ += s.produced;
        return s.produced;
      }
      if (s.end) continue;
      if (s.consumed == 0 && pos_ == end_ && eof_) truncated(kind_);
      if (s.consumed == 0 && pos_ != end_) corrupt(kind_, "the decoder made no progress");
    }
  }

  void refill() {
    if (pos_ == end_) pos_ = end_ = 0;
    size_t r = source_.read_some(buf_.get() + end_, buf_size_ - end_);
    if (r == 0) eof_ = true;
    end_ += r;
    in_total_ += r;
  }

  // Makes at least `k` bytes available unless the input ends first.
  void want(size_t k) {
    while (end_ - pos_ < k && !eof_) {
      if (buf_size_ - pos_ < k) {
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      refill();
    }
  }

  // After a member: the input ends, or zero padding runs to its end, or the
  // next member starts. Anything else is data we would otherwise drop.
  void next_member() {
    uint64_t zeros = 0;
    for (;;) {
      if (pos_ == end_ && !eof_) refill();
      if (pos_ == end_) break;
      const uint8_t* b = buf_.get();
      size_t i = pos_;
      while (i < end_ && b[i] == 0) ++i;
      zeros += i - pos_;
      pos_ = i;
      if (i < end_) break;
    }
    if (pos_ == end_) {
      if (zeros % codec_->padding_unit() != 0) corrupt(kind_, "stream padding is not a multiple of four bytes");
      state_ = State::Done;
      return;
    }
    want(kMaxMagic);
    std::span<const uint8_t> head(buf_.get() + pos_, std::min(kMaxMagic, end_ - pos_));
    bool padding_ok = zeros == 0 || (codec_->padding_unit() > 1 && zeros % codec_->padding_unit() == 0);
    if (!codec_->concatenates() || !padding_ok || !codec_->opens_member(head)) {
      if (!trailing_data_ || (kind_ != StreamKind::Gzip && kind_ != StreamKind::Bzip2))
        corrupt(kind_, "unexpected data after the end of the stream");
      uint64_t trailing = zeros + (end_ - pos_);
      for (pos_ = end_; !eof_; pos_ = end_) {
        refill();
        trailing += end_ - pos_;
      }
      state_ = State::Done;
      trailing_data_(trailing);
      return;
    }
    codec_->reset();
    state_ = State::Running;
  }

  StreamKind kind_;
  std::unique_ptr<InputStream> owned_;
  InputStream& source_;
  bool all_members_;
  std::function<void(uint64_t)> trailing_data_;
  std::unique_ptr<DecodeCodec> codec_;
  // Not zero-filled: only what the source brings in is looked at.
  size_t buf_size_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  State state_ = State::Running;
  std::exception_ptr failure_;
};

// ---------------------------------------------------------------------------
// Encoding codecs

class EncodeCodec {
 public:
  virtual ~EncodeCodec() = default;
  // Compresses from `in` into `out` (an empty buffer of `out_n` bytes); with
  // `finish` ends the stream, and `end` says it is complete.
  virtual Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) = 0;
  // Smallest output buffer the codec can always make progress in.
  virtual size_t min_output() const { return 0; }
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
      deflateSetHeader(&z_, &header_);
    }
  }
  ~ZlibEncode() override { deflateEnd(&z_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = uInt(std::min<size_t>(in_n, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = uInt(std::min<size_t>(out_n, UINT32_MAX));
    int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) corrupt(kind_, "encoder error");
    return {size_t(z_.next_in - in), size_t(z_.next_out - out), rc == Z_STREAM_END};
  }

 private:
  StreamKind kind_;
  z_stream z_{};
  gz_header header_{};
};

class Bzip2Encode final : public EncodeCodec {
 public:
  explicit Bzip2Encode(int block) {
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
    if (rc < 0) corrupt(StreamKind::Bzip2, "encoder error " + std::to_string(rc));
    return {size_t(reinterpret_cast<uint8_t*>(bz_.next_in) - in),
            size_t(reinterpret_cast<uint8_t*>(bz_.next_out) - out), rc == BZ_STREAM_END};
  }

 private:
  bz_stream bz_{};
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

class BrotliEncode final : public EncodeCodec {
 public:
  explicit BrotliEncode(int quality) : st_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!st_) throw std::bad_alloc();
    BrotliEncoderSetParameter(st_, BROTLI_PARAM_QUALITY, uint32_t(quality));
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
    return {size_t(next_in - in), size_t(next_out - out), finish && BrotliEncoderIsFinished(st_)};
  }

 private:
  BrotliEncoderState* st_;
};

class ZstdEncode final : public EncodeCodec {
 public:
  static constexpr int kZstdJob = 2 << 20;

  ZstdEncode(int level, bool checksum, uint32_t threads) : ctx_(ZSTD_createCCtx_advanced(kZstdMemory)) {
    if (!ctx_) throw std::bad_alloc();
    if (ZSTD_isError(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, level))) {
      corrupt(StreamKind::Zstd, "bad level");
    }
    ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    if (threads != 1) {
      // A library built without threads refuses workers; it then compresses
      // on the calling thread, which is still a valid stream.
      const int n = int(threads ? threads : std::max(1u, std::thread::hardware_concurrency()));
      ZSTD_CCtx_setParameter(ctx_, ZSTD_c_nbWorkers, n);
      // The library's own job size grows with the level (8 MiB at 6): an
      // archive of 80 MiB makes ten jobs for eight cores, and its input
      // buffer holds that much fresh memory. Smaller jobs keep every core
      // busy for a cost in size of about 1%; fixed, so the bytes written
      // still do not depend on the number of threads.
      ZSTD_CCtx_setParameter(ctx_, ZSTD_c_jobSize, kZstdJob);
    }
  }
  ~ZstdEncode() override { ZSTD_freeCCtx(ctx_); }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    ZSTD_inBuffer ib{in, in_n, 0};
    ZSTD_outBuffer ob{out, out_n, 0};
    size_t rc = ZSTD_compressStream2(ctx_, &ob, &ib, finish ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(rc)) corrupt(StreamKind::Zstd, ZSTD_getErrorName(rc));
    return {ib.pos, ob.pos, finish && rc == 0};
  }

 private:
  ZSTD_CCtx* ctx_;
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

  size_t min_output() const override { return LZ4F_compressBound(kChunk, &prefs_) + LZ4F_HEADER_SIZE_MAX; }

  Step run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n, bool finish) override {
    size_t produced = 0;
    if (!begun_) {
      produced = check(LZ4F_compressBegin(ctx_, out, out_n, &prefs_));
      begun_ = true;
    }
    size_t take = std::min(in_n, kChunk);
    if (take) produced += check(LZ4F_compressUpdate(ctx_, out + produced, out_n - produced, in, take, nullptr));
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

std::unique_ptr<EncodeCodec> make_encode_codec(StreamKind kind, const EncoderOptions& o) {
  switch (kind) {
    case StreamKind::Gzip:
    case StreamKind::RawDeflate:
      return std::make_unique<ZlibEncode>(kind, o.level.value_or(6));
    case StreamKind::Bzip2:
      return std::make_unique<Bzip2Encode>(o.level.value_or(6));
    case StreamKind::Xz:
    case StreamKind::LzmaAlone:
      return std::make_unique<LzmaEncode>(kind, uint32_t(o.level.value_or(6)), o.threads);
    case StreamKind::Brotli:
      return std::make_unique<BrotliEncode>(o.level.value_or(9));
    case StreamKind::Zstd:
      return std::make_unique<ZstdEncode>(o.level.value_or(6), o.checksum, o.threads);
    case StreamKind::Lz4:
      return std::make_unique<Lz4Encode>(o.level.value_or(0));
  }
  throw FormatError(FormatError::Kind::Unsupported, "unknown stream kind");
}

class StreamEncoder final : public Encoder {
 public:
  StreamEncoder(StreamKind kind, OutputStream& sink, std::unique_ptr<OutputStream> owned, const EncoderOptions& o)
      : kind_(kind), owned_(std::move(owned)), sink_(sink), codec_(make_encode_codec(kind, o)), cancel_(o.cancel) {
    buf_.resize(std::max({o.output_buffer, codec_->min_output(), size_t(4096)}));
  }

  StreamKind kind() const override { return kind_; }

  void write(const void* p, size_t n) override {
    if (finished_) throw FormatError(FormatError::Kind::Unsupported, "write after the stream was finished");
    auto* in = static_cast<const uint8_t*>(p);
    in_total_ += n;
    while (n > 0) {
      base::stop_if_cancelled(cancel_);
      Step s = codec_->run(in, n, buf_.data(), buf_.size(), false);
      emit(s.produced);
      in += s.consumed;
      n -= s.consumed;
    }
  }

  void finish() override {
    if (finished_) return;
    for (;;) {
      base::stop_if_cancelled(cancel_);
      Step s = codec_->run(nullptr, 0, buf_.data(), buf_.size(), true);
      emit(s.produced);
      if (s.end) break;
    }
    finished_ = true;
    sink_.flush();
  }

 private:
  void emit(size_t n) {
    if (n == 0) return;
    sink_.write(buf_.data(), n);
    out_total_ += n;
  }

  StreamKind kind_;
  std::unique_ptr<OutputStream> owned_;
  OutputStream& sink_;
  std::unique_ptr<EncodeCodec> codec_;
  std::vector<uint8_t> buf_;
  const std::atomic<bool>* cancel_;
  bool finished_ = false;
};

struct KindInfo {
  StreamKind kind;
  std::string_view name;
};

constexpr KindInfo kKinds[] = {
    {StreamKind::Gzip, "gz"},        {StreamKind::Bzip2, "bz2"},          {StreamKind::Xz, "xz"},
    {StreamKind::LzmaAlone, "lzma"}, {StreamKind::Brotli, "br"},          {StreamKind::Zstd, "zst"},
    {StreamKind::Lz4, "lz4"},        {StreamKind::RawDeflate, "deflate"},
};

const KindInfo& info(StreamKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

}  // namespace

std::string_view stream_kind_name(StreamKind kind) { return info(kind).name; }
// A kind's name is the extension of its files; no file holds raw Deflate
// alone.
std::string stream_kind_suffix(StreamKind kind) {
  return kind == StreamKind::RawDeflate ? std::string() : "." + std::string(info(kind).name);
}

std::optional<StreamKind> stream_kind_from_name(std::string_view name) {
  for (const auto& k : kKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

bool sniff_stream(StreamKind kind, std::span<const uint8_t> head) {
  switch (kind) {
    case StreamKind::Gzip:
      return starts_with(head, kGzipMagic) && head.size() > 2 && head[2] == 8;
    case StreamKind::Bzip2:
      return starts_with(head, kBzip2Magic) && head.size() > 3 && head[3] >= '1' && head[3] <= '9';
    case StreamKind::Xz:
      return starts_with(head, kXzMagic);
    case StreamKind::Zstd:
      return head.size() >= 4 && base::load_le32(head.data()) == kZstdMagic;
    case StreamKind::Lz4:
      return head.size() >= 4 && base::load_le32(head.data()) == kLz4Magic;
    default:
      return false;
  }
}

std::unique_ptr<Decoder> make_decoder(StreamKind kind, InputStream& source, const DecoderOptions& options) {
  return std::make_unique<StreamDecoder>(kind, source, nullptr, options);
}

std::unique_ptr<Decoder> make_decoder(StreamKind kind, std::unique_ptr<InputStream> source,
                                      const DecoderOptions& options) {
  InputStream& ref = *source;
  return std::make_unique<StreamDecoder>(kind, ref, std::move(source), options);
}

std::unique_ptr<Encoder> make_encoder(StreamKind kind, OutputStream& sink, const EncoderOptions& options) {
  return std::make_unique<StreamEncoder>(kind, sink, nullptr, options);
}

std::unique_ptr<Encoder> make_encoder(StreamKind kind, std::unique_ptr<OutputStream> sink,
                                      const EncoderOptions& options) {
  OutputStream& ref = *sink;
  return std::make_unique<StreamEncoder>(kind, ref, std::move(sink), options);
}

uint64_t copy_stream(InputStream& in, OutputStream& out, size_t buffer) {
  std::vector<uint8_t> buf(std::max<size_t>(buffer, 1));
  uint64_t total = 0;
  for (;;) {
    size_t r = in.read_some(buf.data(), buf.size());
    if (r == 0) return total;
    out.write(buf.data(), r);
    total += r;
  }
}

}  // namespace morvane::formats::streams
