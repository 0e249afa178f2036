// The libzstd adapter of the single streams: one decoding and one
// encoding step over the library.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#define ZSTD_STATIC_LINKING_ONLY  // the allocation hooks
#include <zstd.h>
#include <zstd_errors.h>

#include "formats/streams/big_memory.h"
#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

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

}  // namespace

std::unique_ptr<DecodeCodec> make_zstd_decode(uint64_t memory_limit) {
  return std::make_unique<ZstdDecode>(memory_limit);
}
std::unique_ptr<EncodeCodec> make_zstd_encode(int level, bool checksum, uint32_t threads) {
  return std::make_unique<ZstdEncode>(level, checksum, threads);
}

}  // namespace morvane::formats::streams
