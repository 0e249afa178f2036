// Content-defined chunking: where a file is cut into chunks.
//
// A file is cut where a rolling gear hash of its content hits a mask, so an
// edit moves only the cuts near it and the remaining chunks are found again
// by their BLAKE3 digest (chunk_store.h). The search runs ahead of the
// cutter on the data-parallel pool, and the read buffers come from one pool
// per process.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "base/io_fwd.h"
#include "engine/codec.h"
#include "engine/vault_options.h"

namespace morvane::vault {

using base::InputStream;

// 256 distinct 64-bit values indexed by a byte. Cut positions, and so
// deduplication against earlier vaults, depend on every value: never change
// them.
extern const std::array<uint64_t, 256> GEAR;

// Cut parameters derived from a target size T.
struct CutParams {
  uint64_t min;   // T / 4: bytes before this never enter the hash
  uint64_t max;   // 4 * T: no chunk is longer
  uint64_t mask;  // largest power of two not above T, minus one
  static CutParams from_target(uint64_t target);
};

// A cutter's read buffer. Whoever holds a reference keeps the bytes of the
// chunks cut from it in place: a cutter whose buffer is held by others reads
// on into another buffer rather than move or overwrite them. A buffer whose
// last holder lets go is kept for the next cutter (up to a bound over the
// process), so a large input costs no allocation or page fault per buffer.
struct CutBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  // Set while the buffer is counted in a write's bytes in flight: a cutter
  // left it while chunks still held it.
  std::atomic<uint64_t>* charged_to = nullptr;
};
using CutBufferRef = std::shared_ptr<CutBuffer>;

// Cuts one input into content-defined chunks. The input is read in pieces of
// 2 * T bytes (less when `size_hint` says the input is smaller) into a buffer
// of 4 * T + max(2 * T, 12 MiB) bytes at most (less for a smaller input). Cuts
// depend only on the content, never on how it is read.
class ChunkCutter {
 public:
  // `scratch` (optional) lends the buffer, so a thread cutting many small
  // files allocates it once; it grows as needed and holds the cutter's last
  // buffer when the cutter is gone.
  ChunkCutter(InputStream& in, uint64_t target, CutBufferRef* scratch = nullptr,
              std::optional<uint64_t> size_hint = std::nullopt);
  ~ChunkCutter();
  ChunkCutter(const ChunkCutter&) = delete;
  ChunkCutter& operator=(const ChunkCutter&) = delete;
  // The next chunk, valid until the next call; empty at end of input.
  // Read errors are thrown as they come (ArchiveError, kind Io).
  std::span<const uint8_t> next();
  // True once the last chunk has been handed out.
  bool at_end() const { return eof_ && begin_ == end_; }
  // The buffer the last chunk lies in: holding it keeps that chunk's bytes
  // valid and unchanged through later calls to next().
  const CutBufferRef& buffer() const { return buf_; }
  // Counts each buffer the cutter leaves while others hold it in `in_flight`
  // until its last holder lets go, so a caller bounding its memory sees it.
  void count_left_buffers(std::atomic<uint64_t>* in_flight) { charge_to_ = in_flight; }

 private:
  struct Segment;
  void refill();
  // The cut of the chunk at begin_, with e bytes of it buffered.
  size_t cut_at(const uint8_t* p, size_t e);
  // Hands [from, to) (buffer indices) to the pool to be scanned for cuts.
  void scan_ahead(size_t from, size_t to);
  // Ends every scan of the buffer (scanning what no thread has started), so
  // the buffer may move.
  void finish_scans();

  // Fresh data at least this long is scanned for cuts on the pool while the
  // cutter works on the data before it, in segments of kScanSegment bytes: a
  // window hash depends only on the 64 bytes up to it, so segments are apart.
  static constexpr size_t kScanAhead = size_t(1) << 20;
  static constexpr size_t kScanSegment = size_t(256) << 10;

  InputStream& in_;
  CutParams p_;
  size_t piece_;
  size_t room_;              // buffer bytes kept past the longest chunk
  size_t lead_ = 0;          // read again when fewer than longest chunk + this are left
  bool large_room_ = false;  // holds a share of the process's read room
  CutBufferRef* scratch_;
  CutBufferRef buf_;
  std::atomic<uint64_t>* charge_to_ = nullptr;
  size_t begin_ = 0, end_ = 0;
  uint64_t base_ = 0;  // stream offset of buf_[0]
  bool eof_ = false;
  // Scanned or queued segments in stream order, covering [scan_lo_, scan_hi_)
  // (stream offsets) without gap; those behind the cutter are dropped.
  std::deque<std::shared_ptr<Segment>> segments_;
  uint64_t scan_lo_ = 0, scan_hi_ = 0;
};

}  // namespace morvane::vault
