// Chunk codecs over libzstd, liblzma and liblz4.
//
// Decoder contexts live per thread and are reset for every chunk. Encoder
// contexts are shared instead, through a process-wide pool bounded by
// memory: a zstd level-22 or xz preset-9 context is a few hundred MiB, so one
// per pool thread would make memory grow with the core count. A compression
// first reserves the workspace its codec reports for this input size, and
// waits while the compressions already running hold the budget; finished
// contexts wait in the pool for reuse up to a small idle budget and are
// freed beyond it, so idle threads keep nothing large.

#include "engine/codec.h"

#include <lz4.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY  // workspace estimates
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace morvane::vault {

using base::ArchiveError;
using base::IoKind;
using base::stop_if_cancelled;

namespace {

// A decoder context above this is freed after its call.
constexpr size_t kMaxRetainedContext = size_t(128) << 20;
constexpr size_t kInitialDecodeCapacity = size_t(8) << 20;
// Files this engine writes need at most 65 MiB (preset 9 dictionary); the cap
// keeps a hostile header from sizing a gigabyte-scale allocation.
constexpr uint64_t kXzDecoderMemLimit = uint64_t(256) << 20;

[[noreturn]] void fail(std::string text) { throw ArchiveError::io(IoKind::Other, std::move(text)); }

const char* lzma_message(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR:
      return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported options";
    case LZMA_DATA_ERROR:
      return "Compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "Unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK:
      return "Unsupported integrity check type";
    case LZMA_PROG_ERROR:
      return "Internal error (bug)";
    default:
      return "Unknown error";
  }
}

struct ZstdCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct ZstdDCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

class LzmaStream {
 public:
  LzmaStream() = default;
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  ~LzmaStream() { lzma_end(&s_); }
  lzma_stream* get() { return &s_; }
  void release_if_large() {
    if (lzma_memusage(&s_) > kMaxRetainedContext) {
      lzma_end(&s_);
      s_ = LZMA_STREAM_INIT;
    }
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

// One set of decoder state per thread (and the small LZ4 encoder state).
struct ThreadCodecs {
  std::unique_ptr<ZSTD_DCtx, ZstdDCtxFree> zd;
  std::unique_ptr<LZ4_stream_t> lz4;
  LzmaStream xz_dec;

  ZSTD_DCtx* zstd_d() {
    if (!zd) zd.reset(ZSTD_createDCtx());
    if (!zd) fail("Cannot allocate memory");
    return zd.get();
  }
};

ThreadCodecs& codecs() {
  thread_local ThreadCodecs t;
  return t;
}

uint32_t xz_preset(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Fast:
      return 3;
    case CompressionLevel::Balanced:
      return 6;
    case CompressionLevel::Maximum:
      return 9 | LZMA_PRESET_EXTREME;
  }
  return 6;
}

// An encoder context of either library, owned.
struct EncoderContext {
  Codec codec;
  std::unique_ptr<ZSTD_CCtx, ZstdCCtxFree> zstd;
  std::unique_ptr<LzmaStream> xz;

  explicit EncoderContext(Codec c) : codec(c) {
    if (c == Codec::Zstd) {
      zstd.reset(ZSTD_createCCtx());
      if (!zstd) fail("Cannot allocate memory");
    } else {
      xz = std::make_unique<LzmaStream>();
    }
  }
  uint64_t size() { return zstd ? ZSTD_sizeof_CCtx(zstd.get()) : lzma_memusage(xz->get()); }
};

// The xz filter options for a preset, with the dictionary no larger than the
// input (a larger one only costs memory; the output stays a standard .xz).
lzma_options_lzma xz_options(CompressionLevel level, size_t input_len) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, xz_preset(level))) fail(lzma_message(LZMA_OPTIONS_ERROR));
  const auto fit = uint32_t(std::max<size_t>(LZMA_DICT_SIZE_MIN, std::min<size_t>(input_len, o.dict_size)));
  o.dict_size = std::min(o.dict_size, fit);
  return o;
}

uint64_t zstd_workspace(CompressionLevel level, size_t input_len) {
  return ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(int(level), input_len, 0));
}

uint64_t xz_workspace(CompressionLevel level, size_t input_len) {
  lzma_options_lzma o = xz_options(level, input_len);
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  const uint64_t m = lzma_raw_encoder_memusage(f);
  return m == UINT64_MAX ? uint64_t(64) << 20 : m;
}

// Encoder memory of the running compressions, and the idle contexts kept
// for reuse. One per process, so concurrent writes share one bound.
class EncoderPool {
 public:
  // Waits until `cost` fits the budget beside the compressions running (one
  // always runs, whatever its cost), then hands out an idle context of the
  // codec or a new one.
  std::unique_ptr<EncoderContext> acquire(Codec codec, uint64_t cost) {
    std::unique_lock l(lock_);
    room_.wait(l, [&] { return running_ == 0 || running_ + cost <= kCompressionMemoryBudget; });
    running_ += cost;
    peak_ = std::max(peak_, running_);
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it;
      if ((*it)->codec == codec) {
        auto ctx = std::move(*it);
        idle_bytes_ -= ctx->size();
        idle_.erase(it);
        return ctx;
      }
    }
    l.unlock();
    try {
      return std::make_unique<EncoderContext>(codec);
    } catch (...) {
      release(nullptr, cost);
      throw;
    }
  }

  // Returns the reservation and keeps the context while the idle budget
  // allows; the oldest idle contexts go first.
  void release(std::unique_ptr<EncoderContext> ctx, uint64_t cost) {
    std::unique_ptr<EncoderContext> drop;
    std::vector<std::unique_ptr<EncoderContext>> evicted;
    {
      std::lock_guard g(lock_);
      running_ -= cost;
      if (ctx) {
        const uint64_t size = ctx->size();
        if (size > idle_budget_) {
          drop = std::move(ctx);
        } else {
          idle_bytes_ += size;
          idle_.push_back(std::move(ctx));
          while (idle_bytes_ > idle_budget_) {
            idle_bytes_ -= idle_.front()->size();
            evicted.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
          }
        }
      }
    }
    room_.notify_all();
  }

 private:
  // Room for a context per processor at a middle level (zstd 10 on a 1 MiB
  // chunk takes 13 MB): below that, every compression on a busy pool
  // evicted another's context and the next one built it again, with its
  // tables' first touch, and a run's speed swung several times over.
  const uint64_t idle_budget_ = std::clamp<uint64_t>(uint64_t(std::thread::hardware_concurrency()) * (16u << 20),
                                                     uint64_t(64) << 20, kCompressionMemoryBudget);
  std::mutex lock_;
  std::condition_variable room_;
  uint64_t running_ = 0;
  uint64_t peak_ = 0;

 public:
  uint64_t take_peak() {
    std::lock_guard g(lock_);
    return std::exchange(peak_, running_);
  }

 private:
  uint64_t idle_bytes_ = 0;
  std::vector<std::unique_ptr<EncoderContext>> idle_;
};

EncoderPool& encoder_pool() {
  static EncoderPool pool;
  return pool;
}

// A context on loan from the pool for one compression.
class EncoderLease {
 public:
  EncoderLease(Codec codec, uint64_t cost) : cost_(cost), ctx_(encoder_pool().acquire(codec, cost)) {}
  ~EncoderLease() { encoder_pool().release(std::move(ctx_), cost_); }
  EncoderLease(const EncoderLease&) = delete;
  EncoderLease& operator=(const EncoderLease&) = delete;
  EncoderContext& operator*() { return *ctx_; }

 private:
  uint64_t cost_;
  std::unique_ptr<EncoderContext> ctx_;
};

void compress_zstd(std::span<const uint8_t> in, CompressionLevel level, std::vector<uint8_t>& out) {
  out.resize(ZSTD_compressBound(in.size()));
  EncoderLease lease(Codec::Zstd, zstd_workspace(level, in.size()));
  ZSTD_CCtx* c = (*lease).zstd.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  size_t r = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, int(level));
  if (ZSTD_isError(r)) fail(ZSTD_getErrorName(r));
  r = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(r)) fail(ZSTD_getErrorName(r));
  out.resize(r);
}

void compress_lz4(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  if (in.size() > size_t(LZ4_MAX_INPUT_SIZE)) fail("Input too large for an LZ4 block");
  ThreadCodecs& t = codecs();
  if (!t.lz4) t.lz4 = std::make_unique<LZ4_stream_t>();
  // 110 % of the input plus 20 bytes lies above the LZ4 worst case.
  out.resize(in.size() * 55 / 50 + 20);
  int n = LZ4_compress_fast_extState(t.lz4.get(), reinterpret_cast<const char*>(in.data()),
                                     reinterpret_cast<char*>(out.data()), int(in.size()), int(out.size()), 1);
  if (n <= 0) fail("LZ4 block compression failed");
  out.resize(size_t(n));
}

void compress_xz(std::span<const uint8_t> in, CompressionLevel level, std::vector<uint8_t>& out,
                 const std::atomic<bool>* cancel) {
  out.resize(lzma_stream_buffer_bound(in.size()));
  EncoderLease lease(Codec::Lzma2, xz_workspace(level, in.size()));
  lzma_stream* s = (*lease).xz->get();
  lzma_options_lzma o = xz_options(level, in.size());
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret r = lzma_stream_encoder(s, f, LZMA_CHECK_CRC64);
  if (r != LZMA_OK) fail(lzma_message(r));
  s->next_in = in.data();
  s->next_out = out.data();
  s->avail_out = out.size();
  // The input goes in by pieces, the cancel flag looked at before each: at
  // the highest preset a chunk of several MiB takes seconds. The stream's
  // bytes do not depend on the pieces.
  constexpr size_t kPiece = size_t(256) << 10;
  size_t given = 0;
  do {
    stop_if_cancelled(cancel);
    if (s->avail_in == 0) {
      s->avail_in = std::min(kPiece, in.size() - given);
      given += s->avail_in;
    }
    r = lzma_code(s, given == in.size() ? LZMA_FINISH : LZMA_RUN);
  } while (r == LZMA_OK && s->avail_out > 0);
  size_t produced = out.size() - s->avail_out;
  // The buffer bound covers the worst case, so the last call ends the stream.
  if (r != LZMA_STREAM_END) fail(lzma_message(r == LZMA_OK ? LZMA_PROG_ERROR : r));
  out.resize(produced);
}

[[noreturn]] void size_mismatch(uint64_t expected, uint64_t got) {
  throw ArchiveError::invalid_data("Decompressed size mismatch (expected " + std::to_string(expected) + " bytes, got " +
                                   std::to_string(got) + ")");
}

// Output area for a streaming decoder that may produce at most `limit`
// bytes: starts at the smaller of the limit and 8 MiB and doubles on demand.
struct BoundedOutput {
  std::vector<uint8_t>& out;
  size_t limit;
  size_t filled = 0;
  BoundedOutput(std::vector<uint8_t>& o, size_t lim) : out(o), limit(lim) {
    out.resize(std::min(limit, kInitialDecodeCapacity));
  }
  // False once `limit` bytes were produced.
  bool make_room() {
    if (filled < out.size()) return true;
    if (out.size() >= limit) return false;
    out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
    return true;
  }
  void finish() { out.resize(filled); }
};

void decompress_zstd(std::span<const uint8_t> in, size_t expected, std::vector<uint8_t>& out) {
  ZSTD_DCtx* d = codecs().zstd_d();
  ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
  BoundedOutput o(out, expected + 1);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  size_t pending = 0;  // nonzero while a frame is open
  while (ib.pos < ib.size || pending != 0) {
    if (!o.make_room()) break;
    ZSTD_outBuffer ob{o.out.data(), o.out.size(), o.filled};
    size_t r = ZSTD_decompressStream(d, &ob, &ib);
    if (ZSTD_isError(r)) fail(ZSTD_getErrorName(r));
    o.filled = ob.pos;
    pending = r;
    // With room left and no input left, an open frame can never end.
    if (r != 0 && ib.pos == ib.size && ob.pos < ob.size) fail("incomplete frame");
  }
  o.finish();
  if (out.size() != expected) size_mismatch(expected, out.size());
}

void decompress_xz(std::span<const uint8_t> in, size_t expected, std::vector<uint8_t>& out) {
  LzmaStream& ls = codecs().xz_dec;
  lzma_stream* s = ls.get();
  lzma_ret r = lzma_stream_decoder(s, kXzDecoderMemLimit, 0);
  if (r != LZMA_OK) fail(lzma_message(r));
  BoundedOutput o(out, expected + 1);
  s->next_in = in.data();
  s->avail_in = in.size();
  for (;;) {
    if (!o.make_room()) break;
    s->next_out = o.out.data() + o.filled;
    s->avail_out = o.out.size() - o.filled;
    r = lzma_code(s, LZMA_FINISH);
    o.filled = o.out.size() - s->avail_out;
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) {
      ls.release_if_large();
      fail(lzma_message(r));
    }
  }
  ls.release_if_large();
  o.finish();
  if (out.size() != expected) size_mismatch(expected, out.size());
}

void decompress_lz4(std::span<const uint8_t> in, size_t expected, std::vector<uint8_t>& out) {
  if (in.size() > size_t(INT_MAX)) fail("LZ4 block too large");
  out.resize(expected);
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                              int(in.size()), int(expected));
  if (n < 0) fail("LZ4 block is corrupt or larger than its declared size");
  out.resize(size_t(n));
}

}  // namespace

std::optional<Codec> codec_from_id(uint16_t id) {
  if (id > uint16_t(Codec::Lzma2)) return std::nullopt;
  return Codec(id);
}

void compress_chunk(std::span<const uint8_t> data, Codec codec, CompressionLevel level, std::vector<uint8_t>& out,
                    const std::atomic<bool>* cancel) {
  switch (codec) {
    case Codec::Store:
      out.assign(data.begin(), data.end());
      return;
    case Codec::Zstd:
      compress_zstd(data, level, out);
      return;
    case Codec::Lz4:
      compress_lz4(data, out);
      return;
    case Codec::Lzma2:
      compress_xz(data, level, out, cancel);
      return;
  }
  throw unknown_codec_id();
}

ArchiveError unknown_codec_id() {
  return ArchiveError::invalid_data("Unknown codec id").shown_as(base::ErrorKind::Unsupported);
}

uint64_t take_compression_memory_peak() { return encoder_pool().take_peak(); }

uint64_t compression_workspace(Codec codec, CompressionLevel level, size_t input_len) {
  switch (codec) {
    case Codec::Zstd:
      return zstd_workspace(level, input_len);
    case Codec::Lzma2:
      return xz_workspace(level, input_len);
    default:
      return 0;
  }
}

std::vector<uint8_t> compress_chunk(std::span<const uint8_t> data, Codec codec, CompressionLevel level) {
  std::vector<uint8_t> out;
  compress_chunk(data, codec, level, out);
  return out;
}

void decompress_chunk(std::span<const uint8_t> stored, uint64_t expected_len, Codec codec, std::vector<uint8_t>& out) {
  if (expected_len > kMaxChunkOriginalLen)
    throw ArchiveError::invalid_data("Chunk original size " + std::to_string(expected_len) +
                                     " exceeds maximum 32MB safety limit");
  size_t expected = size_t(expected_len);
  switch (codec) {
    case Codec::Store:
      out.assign(stored.begin(), stored.end());
      return;
    case Codec::Zstd:
      decompress_zstd(stored, expected, out);
      return;
    case Codec::Lz4:
      decompress_lz4(stored, expected, out);
      return;
    case Codec::Lzma2:
      decompress_xz(stored, expected, out);
      return;
  }
  throw unknown_codec_id();
}

std::vector<uint8_t> decompress_chunk(std::span<const uint8_t> stored, uint64_t expected_len, Codec codec) {
  std::vector<uint8_t> out;
  decompress_chunk(stored, expected_len, codec, out);
  return out;
}

}  // namespace morvane::vault
