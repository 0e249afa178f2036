#include "engine/cut_search.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace morvane::vault {

using base::ArchiveError;
using base::InputStream;
using base::IoKind;

namespace {

// The first six values are fixed by existing vaults; the rest come from
// SplitMix64 with a fixed seed, which gives well-mixed, distinct values.
constexpr std::array<uint64_t, 256> make_gear() {
  std::array<uint64_t, 256> g{0xc93a7b7967e0f2c9ull, 0x5cbb02ff3c9c4482ull, 0x4ae0df65bf7449cfull,
                              0x0d70d1e70250801cull, 0x8d97882197579a6dull, 0x40dfc2c3cfa1b432ull};
  uint64_t x = 0x6d6f7276616e6567ull;
  for (size_t i = 6; i < g.size(); ++i) {
    x += 0x9e3779b97f4a7c15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    g[i] = z ^ (z >> 31);
  }
  return g;
}

constexpr bool all_distinct(const std::array<uint64_t, 256>& g) {
  for (size_t i = 0; i < g.size(); ++i)
    for (size_t j = i + 1; j < g.size(); ++j)
      if (g[i] == g[j]) return false;
  return true;
}

constexpr std::array<uint64_t, 256> kGear = make_gear();
static_assert(all_distinct(kGear), "GEAR values must be distinct");

// Bytes a gear hash depends on: each step shifts one bit out of 64.
constexpr size_t kWindow = 64;

// Four window hashes side by side, over four stretches at `stride` bytes
// from each other: each is a chain at the latency of a shift and an add per
// byte, and four keep the core busy.
struct GearLanes {
  uint64_t h[4] = {0, 0, 0, 0};

  // Starts each lane as if it had hashed the 63 bytes before its stretch
  // (they must be readable): from its first byte on, each hash is then the
  // window hash there.
  void warm(const uint8_t* p, size_t stride) {
    for (size_t j = kWindow - 1; j > 0; --j)
      for (size_t k = 0; k < 4; ++k) h[k] = (h[k] << 1) + kGear[p[ptrdiff_t(k * stride) - ptrdiff_t(j)]];
  }

  // Steps every lane from byte i on; returns the first i (< end) at which a
  // lane's hash has no bit of `mask` set, having stepped over it, or `end`.
  // Kept apart and free of calls, so the chains, pointers and counter all
  // stay in registers: a call in the loop would put them on the stack.
  [[gnu::noinline]] size_t run(const uint8_t* p, size_t stride, size_t i, size_t end, uint64_t mask) {
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3];
    const uint8_t* a = p;
    const uint8_t* b = p + stride;
    const uint8_t* c = p + 2 * stride;
    const uint8_t* d = p + 3 * stride;
    for (; i < end; ++i) {
      h0 = (h0 << 1) + kGear[a[i]];
      h1 = (h1 << 1) + kGear[b[i]];
      h2 = (h2 << 1) + kGear[c[i]];
      h3 = (h3 << 1) + kGear[d[i]];
      if ((((h0 & mask) == 0) | ((h1 & mask) == 0) | ((h2 & mask) == 0) | ((h3 & mask) == 0))) [[unlikely]]
        break;
    }
    h[0] = h0, h[1] = h1, h[2] = h2, h[3] = h3;
    return i;
  }
};

// Appends `base + i` for every i < n at which the window hash of the 64
// bytes ending at data[i] has no bit of `mask` set, in order. The 63 bytes
// before `data` must be readable.
void scan_window_hits(const uint8_t* data, size_t n, uint64_t mask, uint64_t base, std::vector<uint64_t>& hits) {
  const size_t q = n / 4;
  GearLanes lanes;
  lanes.warm(data, q);
  std::array<std::vector<uint64_t>, 4> lane_hits;
  for (size_t i = 0; (i = lanes.run(data, q, i, q, mask)) < q; ++i)
    for (size_t k = 0; k < 4; ++k)
      if ((lanes.h[k] & mask) == 0) lane_hits[k].push_back(base + k * q + i);
  // The rest of lane 3's stretch.
  uint64_t h = lanes.h[3];
  for (size_t i = 4 * q; i < n; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & mask) == 0) lane_hits[3].push_back(base + i);
  }
  for (auto& lane : lane_hits) hits.insert(hits.end(), lane.begin(), lane.end());
}

// The first cut after `from`: the end of the first byte at which the gear
// hash, started at zero at `from`, has no bit of `mask` set; `end` if none.
//
// The hash is a plain loop-carried chain, so one stream runs at the latency
// of a shift and an add per byte. Every 64 bits of it are shifted out after
// 64 bytes, so from `from + 63` on its value depends only on the 64 bytes
// before: a stretch can be hashed on its own after a 64-byte run-in. Stretches
// are hashed four at a time, which keeps the core busy, and a block with a hit
// is walked again in order for the first one.
size_t find_cut(const uint8_t* p, size_t from, size_t end, uint64_t mask) {
  constexpr size_t kRunIn = kWindow;
  constexpr size_t kLane = 2048;
  constexpr size_t kLanes = 4;
  uint64_t h = 0;
  size_t i = from;
  auto serial = [&](size_t stop) {
    for (; i < stop; ++i) {
      h = (h << 1) + kGear[p[i]];
      if ((h & mask) == 0) return true;
    }
    return false;
  };
  if (serial(std::min(end, from + kRunIn))) return i + 1;
  // Here h equals the 64-byte window hash at i - 1, as each lane's will.
  while (end - i >= kLanes * kLane) {
    GearLanes lanes;
    lanes.warm(p + i, kLane);
    if (lanes.run(p + i, kLane, 0, kLane, mask) < kLane) {
      // Walks on from h, which ends the block in the same state as lane 3.
      if (serial(i + kLanes * kLane)) return i + 1;
      continue;
    }
    i += kLanes * kLane;
    h = lanes.h[3];
  }
  if (serial(end)) return i + 1;
  return end;
}

// Cut buffers above this size are released after use, so memory held
// between files stays small per thread whatever the level.
constexpr size_t kKeptCutBuffer = size_t(8) << 20;

// Cut buffers no cutter holds, kept for the next one up to this many bytes
// over the process: a large input then moves from buffer to buffer with no
// allocation, page fault or zero fill.
constexpr size_t kKeptCutBuffers = size_t(64) << 20;

class SpareCutBuffers {
 public:
  // The smallest spare buffer of at least `n` bytes, or a new one of `n`.
  CutBufferRef take(size_t n) {
    std::unique_ptr<CutBuffer> b;
    {
      std::lock_guard g(lock_);
      auto best = spares_.end();
      for (auto it = spares_.begin(); it != spares_.end(); ++it)
        if ((*it)->size >= n && (best == spares_.end() || (*it)->size < (*best)->size)) best = it;
      if (best != spares_.end()) {
        b = std::move(*best);
        spares_.erase(best);
        bytes_ -= b->size;
      }
    }
    if (!b) {
      b = std::make_unique<CutBuffer>();
      b->bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
      b->size = n;
    }
    return CutBufferRef(b.release(), [this](CutBuffer* done) { give_back(done); });
  }

 private:
  void give_back(CutBuffer* done) {
    std::unique_ptr<CutBuffer> b(done);
    if (b->charged_to) {
      b->charged_to->fetch_sub(b->size, std::memory_order_relaxed);
      b->charged_to = nullptr;
    }
    std::lock_guard g(lock_);
    if (bytes_ + b->size > kKeptCutBuffers) return;
    bytes_ += b->size;
    spares_.push_back(std::move(b));
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<CutBuffer>> spares_;
  size_t bytes_ = 0;
};

SpareCutBuffers& spare_cut_buffers() {
  static auto* spares = new SpareCutBuffers;  // never destroyed: buffers may come back during exit
  return *spares;
}

CutBufferRef take_cut_buffer(size_t n) { return spare_cut_buffers().take(n); }

// True when a chunk handed out still holds the buffer. A holder lets go with
// a release on the count; the fence orders its last reads of the bytes
// before the cutter's next writes to them.
bool held_by_others(const CutBufferRef& b) {
  if (b.use_count() > 1) return true;
  std::atomic_thread_fence(std::memory_order_acquire);
  return false;
}

// The cutter lets its buffer go; one still held is counted in flight until
// its last holder lets go.
void leave(CutBufferRef b, std::atomic<uint64_t>* charge_to) {
  if (!b || !charge_to || !held_by_others(b)) return;
  b->charged_to = charge_to;
  charge_to->fetch_add(b->size, std::memory_order_relaxed);
}

// Bytes a cutter buffer holds past its longest chunk when the input is
// large, and how many such buffers the process holds at once: further
// large inputs cut at the same time read in pieces of 2 T, as small ones do,
// so memory does not grow with the number of cores.
constexpr size_t kReadRoom = size_t(12) << 20;
constexpr int kLargeRooms = 4;
std::atomic<int> large_rooms_held{0};

bool take_large_room() {
  int held = large_rooms_held.load(std::memory_order_relaxed);
  do {
    if (held >= kLargeRooms) return false;
  } while (!large_rooms_held.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
  return true;
}

}  // namespace

const std::array<uint64_t, 256> GEAR = kGear;

CutParams CutParams::from_target(uint64_t target) { return {target / 4, target * 4, std::bit_floor(target) - 1}; }

ChunkCutter::ChunkCutter(InputStream& in, uint64_t target, CutBufferRef* scratch, std::optional<uint64_t> size_hint)
    : in_(in), p_(CutParams::from_target(target)), piece_(size_t(2 * target)), scratch_(scratch) {
  if (scratch_) buf_ = std::move(*scratch_);
  check_chunk_target(target);
  // Cuts do not depend on how the input is read, so a small file is read in
  // one piece of its own size and never costs a buffer of 6 * T.
  if (size_hint) piece_ = std::min<uint64_t>(piece_, std::max<uint64_t>(*size_hint + 1, 65536));
  room_ = std::max<size_t>(piece_, kReadRoom);
  if (size_hint) room_ = std::min<uint64_t>(room_, std::max<uint64_t>(*size_hint + 1, piece_));
  if (room_ >= kReadRoom) {
    large_room_ = take_large_room();
    if (!large_room_) room_ = piece_;
  }
  // A large input is read while a lead of scanned data is left, so the pool
  // scans the fresh data while the cutter works through the lead.
  if (large_room_) lead_ = kReadRoom / 3;
}

// Scans go to an arena of their own ahead of the chunks: the pool may hold
// a long queue of chunks to compress, and the cutter needs its scans first.
// A scan left behind finds its segment done by the cutter and returns.
namespace {
tbb::task_arena& scan_arena() {
  static tbb::task_arena arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
  return arena;
}
}  // namespace

ChunkCutter::~ChunkCutter() {
  finish_scans();
  if (large_room_) large_rooms_held.fetch_sub(1, std::memory_order_relaxed);
  if (scratch_ && buf_ && buf_->size <= kKeptCutBuffer) *scratch_ = std::move(buf_);
}

// One stretch of the buffer scanned for cuts. `state`: 0 queued, 1 being
// scanned, 2 done (then `hits` holds its cut positions, in order), 3 held
// while the buffer moves.
struct ChunkCutter::Segment {
  uint64_t from = 0, to = 0;      // stream offsets
  const uint8_t* data = nullptr;  // buffer byte at `from`; 63 bytes before it are readable
  uint64_t mask = 0;
  std::atomic<int> state{0};
  std::vector<uint64_t> hits;

  // Scans unless another thread has started; true if this call scanned. A
  // scan that fails (out of memory) is left for the cutter, which throws.
  bool run(bool on_cutter = false) {
    int expected = 0;
    if (!state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
    try {
      scan_window_hits(data, size_t(to - from), mask, from, hits);
    } catch (...) {
      hits.clear();
      state.store(0, std::memory_order_release);
      if (on_cutter) throw;
      return false;
    }
    state.store(2, std::memory_order_release);
    return true;
  }

  // Keeps any thread from starting the scan (true) or waits for the one
  // running to end (false).
  bool hold() {
    for (;;) {
      int expected = 0;
      if (state.compare_exchange_strong(expected, 3, std::memory_order_acquire)) return true;
      if (expected == 2) return false;
      std::this_thread::yield();
    }
  }

  // Returns once the scan is done, doing it here if no thread has started.
  void await() {
    while (!run(true) && state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
  }
};

void ChunkCutter::finish_scans() {
  for (auto& seg : segments_) seg->await();
}

void ChunkCutter::scan_ahead(size_t from, size_t to) {
  const uint64_t at = base_ + from;
  if (at != scan_hi_) {
    finish_scans();
    segments_.clear();
    scan_lo_ = at;
  }
  for (size_t a = from; a < to; a += kScanSegment) {
    auto seg = std::make_shared<Segment>();
    seg->from = base_ + a;
    seg->to = base_ + std::min(to, a + kScanSegment);
    seg->data = buf_->bytes.get() + a;
    seg->mask = p_.mask;
    segments_.push_back(seg);
    scan_arena().enqueue([seg] { seg->run(); });
  }
  scan_hi_ = base_ + to;
}

void ChunkCutter::refill() {
  if (eof_ || end_ - begin_ >= p_.max + lead_) return;
  // Fills the whole buffer, not just up to the longest chunk: the unread
  // tail is then moved once per several pieces and not once per piece, and
  // fresh data comes in stretches long enough to scan on the pool.
  const size_t fresh = end_;
  size_t moved = 0;
  do {
    if (!buf_ || end_ + piece_ > buf_->size) {
      // Scans read the buffer: those running are waited for, those not yet
      // started are held back and queued again where their bytes move to.
      // A segment that would lose the bytes before it is done now.
      std::vector<std::shared_ptr<Segment>> held;
      for (auto& seg : segments_) {
        if (seg->from < base_ + begin_ + kWindow - 1)
          seg->await();
        else if (seg->hold())
          held.push_back(seg);
      }
      const size_t keep = end_ - begin_;
      const size_t want = std::max<size_t>(keep + piece_, p_.max + room_);
      if (!buf_ || buf_->size < keep + piece_ || held_by_others(buf_)) {
        CutBufferRef fresh = take_cut_buffer(want);
        if (keep) std::memcpy(fresh->bytes.get(), buf_->bytes.get() + begin_, keep);
        leave(std::move(buf_), charge_to_);
        buf_ = std::move(fresh);
      } else if (keep) {
        std::memmove(buf_->bytes.get(), buf_->bytes.get() + begin_, keep);
      }
      base_ += begin_;
      moved += begin_;
      end_ = keep;
      begin_ = 0;
      for (auto& seg : held) {
        seg->data = buf_->bytes.get() + (seg->from - base_);
        seg->state.store(0, std::memory_order_release);
        scan_arena().enqueue([seg] { seg->run(); });
      }
    }
    size_t got = in_.read_full(buf_->bytes.get() + end_, piece_);
    // A short piece means the input has ended; cuts come out the same as if
    // the next, empty piece had been read.
    if (got < piece_) eof_ = true;
    end_ += got;
  } while (!eof_ && (end_ - begin_ < p_.max || end_ + piece_ <= buf_->size));
  // Window hashes before begin_ + 63 are never asked for: a chunk starts at
  // begin_ or later and its hash is cut short for 63 bytes past its minimum.
  const size_t from = std::max(fresh - moved, begin_ + kWindow - 1);
  if (end_ > from && end_ - from >= kScanAhead) scan_ahead(from, end_);
}

size_t ChunkCutter::cut_at(const uint8_t* p, size_t e) {
  // Until 63 bytes past the minimum the hash holds fewer than 64 bytes and
  // is not the window hash the scans find: those bytes are walked here.
  const size_t head = std::min<size_t>(e, p_.min + kWindow - 1);
  uint64_t h = 0;
  for (size_t i = p_.min; i < head; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & p_.mask) == 0) return i + 1;
  }
  if (head == e) return e;
  const uint64_t start = base_ + begin_;
  const uint64_t lo = start + head, hi = start + e;
  if (lo < scan_lo_ || hi > scan_hi_) return find_cut(p, p_.min, e, p_.mask);
  while (!segments_.empty() && segments_.front()->to <= lo) {
    segments_.front()->await();  // a task may still hold it
    segments_.pop_front();
    scan_lo_ = segments_.empty() ? scan_hi_ : segments_.front()->from;
  }
  for (auto& seg : segments_) {
    if (seg->from >= hi) break;
    seg->await();
    for (uint64_t at : seg->hits)
      if (at >= lo && at < hi) return size_t(at - start + 1);
  }
  return e;
}

std::span<const uint8_t> ChunkCutter::next() {
  refill();
  const size_t len = end_ - begin_;
  const uint8_t* p = buf_->bytes.get() + begin_;  // refill has made one
  size_t cut = len;
  if (len > p_.min && !(eof_ && len < p_.max)) cut = cut_at(p, std::min<size_t>(len, p_.max));
  begin_ += cut;
  return {p, cut};
}

}  // namespace morvane::vault
