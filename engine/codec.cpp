// Chunk codecs over libzstd, liblz4 and liblzma.
//
// Contexts live per thread and are reset for every chunk, so the chunker's
// workers never create one per chunk. A context whose workspace grew past
// kMaxRetainedContext (zstd level 22, xz preset 9 extreme) is freed after
// its call: those levels spend seconds per chunk, so recreating costs
// nothing measurable, while keeping hundreds of MiB per pool thread for the
// rest of the process would.

#include "engine/codec.h"

#include <lz4.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "engine/error.h"

namespace morvane::vault {

namespace {

constexpr size_t kMaxRetainedContext = size_t(128) << 20;
constexpr size_t kInitialDecodeCapacity = size_t(8) << 20;
// Files this engine writes need at most 65 MiB (preset 9 dictionary); the cap
// keeps a hostile header from sizing a gigabyte-scale allocation.
constexpr uint64_t kXzDecoderMemLimit = uint64_t(256) << 20;

[[noreturn]] void fail(std::string text) { throw ArchiveError::io(IoKind::Other, std::move(text)); }

const char* lzma_message(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "File format not recognized";
    case LZMA_OPTIONS_ERROR: return "Unsupported options";
    case LZMA_DATA_ERROR: return "Compressed data is corrupt";
    case LZMA_BUF_ERROR: return "Unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "Unsupported integrity check type";
    case LZMA_PROG_ERROR: return "Internal error (bug)";
    default: return "Unknown error";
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

// One set of codec state per thread.
struct ThreadCodecs {
  std::unique_ptr<ZSTD_CCtx, ZstdCCtxFree> zc;
  std::unique_ptr<ZSTD_DCtx, ZstdDCtxFree> zd;
  std::unique_ptr<LZ4_stream_t> lz4;
  LzmaStream xz_enc, xz_dec;

  ZSTD_CCtx* zstd_c() {
    if (!zc) zc.reset(ZSTD_createCCtx());
    if (!zc) fail("Cannot allocate memory");
    return zc.get();
  }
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
    case CompressionLevel::Fast: return 3;
    case CompressionLevel::Balanced: return 6;
    case CompressionLevel::Maximum: return 9 | LZMA_PRESET_EXTREME;
  }
  return 6;
}

void compress_zstd(std::span<const uint8_t> in, CompressionLevel level, std::vector<uint8_t>& out) {
  ThreadCodecs& t = codecs();
  ZSTD_CCtx* c = t.zstd_c();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  size_t r = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, int(level));
  if (ZSTD_isError(r)) fail(ZSTD_getErrorName(r));
  out.resize(ZSTD_compressBound(in.size()));
  r = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  if (ZSTD_sizeof_CCtx(c) > kMaxRetainedContext) t.zc.reset();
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

void compress_xz(std::span<const uint8_t> in, CompressionLevel level, std::vector<uint8_t>& out) {
  ThreadCodecs& t = codecs();
  lzma_stream* s = t.xz_enc.get();
  lzma_ret r = lzma_easy_encoder(s, xz_preset(level), LZMA_CHECK_CRC64);
  if (r != LZMA_OK) fail(lzma_message(r));
  out.resize(lzma_stream_buffer_bound(in.size()));
  s->next_in = in.data();
  s->avail_in = in.size();
  s->next_out = out.data();
  s->avail_out = out.size();
  r = lzma_code(s, LZMA_FINISH);
  size_t produced = out.size() - s->avail_out;
  t.xz_enc.release_if_large();
  // The buffer bound covers the worst case, so one call ends the stream.
  if (r != LZMA_STREAM_END) fail(lzma_message(r == LZMA_OK ? LZMA_PROG_ERROR : r));
  out.resize(produced);
}

[[noreturn]] void size_mismatch(uint64_t expected, uint64_t got) {
  throw ArchiveError::invalid_data("Decompressed size mismatch (expected " + std::to_string(expected) +
                                   " bytes, got " + std::to_string(got) + ")");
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

void compress_chunk(std::span<const uint8_t> data, Codec codec, CompressionLevel level, std::vector<uint8_t>& out) {
  switch (codec) {
    case Codec::Store: out.assign(data.begin(), data.end()); return;
    case Codec::Zstd: compress_zstd(data, level, out); return;
    case Codec::Lz4: compress_lz4(data, out); return;
    case Codec::Lzma2: compress_xz(data, level, out); return;
  }
  throw ArchiveError::invalid_data("Unknown codec id");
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
    case Codec::Store: out.assign(stored.begin(), stored.end()); return;
    case Codec::Zstd: decompress_zstd(stored, expected, out); return;
    case Codec::Lz4: decompress_lz4(stored, expected, out); return;
    case Codec::Lzma2: decompress_xz(stored, expected, out); return;
  }
  throw ArchiveError::invalid_data("Unknown codec id");
}

std::vector<uint8_t> decompress_chunk(std::span<const uint8_t> stored, uint64_t expected_len, Codec codec) {
  std::vector<uint8_t> out;
  decompress_chunk(stored, expected_len, codec, out);
  return out;
}

}  // namespace morvane::vault
