#include "engine/chunker.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "base/error.h"

namespace morvane::vault {

using base::ArchiveError;
using base::blake3;
using base::Blake3Digest;
using base::Blake3Hasher;
using base::File;
using base::FileWriter;
using base::InputStream;
using base::IoKind;
using base::stop_if_cancelled;
using base::VectorWriter;

// seal_chunk with the caller's buffer for the envelope.
void seal_into(ChunkRecord& rec, WriterState& st, std::vector<uint8_t>& env);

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

// Unbuffered reads straight from a file: the cutter reads big pieces.
class FileInput final : public InputStream {
 public:
  explicit FileInput(File& f) : f_(f) {}
  size_t read_some(void* p, size_t n) override { return f_.read_some(p, n); }

 private:
  File& f_;
};

// Chunk bytes that may wait on the pool at once, over all files of a write.
// Past it a cutter compresses its chunk itself, which bounds memory without
// ever blocking a pool thread.
constexpr uint64_t kInFlightBudget = 128u << 20;

// Per-thread buffers above these sizes are released after use, so memory
// held between chunks and files stays small per thread whatever the level.
constexpr size_t kKeptRecordBuffer = size_t(4) << 20;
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

void release_if_large(std::vector<uint8_t>& v, size_t limit) {
  if (v.capacity() > limit) std::vector<uint8_t>().swap(v);
}

[[noreturn]] void rethrow_failure(WriterState& st) {
  std::lock_guard g(st.failure_lock);
  std::rethrow_exception(st.failure);
}

// The first failure to write the vault stops every worker.
void record_failure(WriterState& st) {
  std::lock_guard g(st.failure_lock);
  if (!st.failure) st.failure = std::current_exception();
  st.failed.store(true, std::memory_order_release);
}

// Reports chunking progress (55..95) when running on the owner's thread.
void report_chunking(WriterState& st) {
  if (!st.progress || st.bytes_total == 0 || std::this_thread::get_id() != st.owner) return;
  uint64_t done = std::min(st.bytes_done.load(std::memory_order_relaxed), st.bytes_total);
  auto percent = uint32_t(55 + done * 40 / st.bytes_total);
  if (percent == st.last_percent) return;
  st.last_percent = percent;
  st.progress(percent, "Writing archive package (" + std::to_string(st.files_done.load()) + "/" +
                           std::to_string(st.files_total) + " files)...");
}

// Compressed chunks that may wait for the key at once; past it a thread
// waits for the key itself.
constexpr uint64_t kParkedBudget = uint64_t(32) << 20;

// Where a chunk's index goes when the chunk has to wait for the key.
struct Parking {
  ChunkRef* ref;
  std::atomic<uint32_t>* pending;  // the file's count of parked chunks
};

bool key_pending(WriterState& st) {
  if (!st.key.valid() || st.key_made.load(std::memory_order_acquire)) return false;
  std::shared_future<VaultKey> mine = st.key;  // each thread asks its own copy
  if (mine.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
  st.key_made.store(true, std::memory_order_release);
  return false;
}

// Seals and stores every parked chunk, once the key is made (waits for it),
// on every thread of the pool that is free to help. A chunk that cannot be
// stored fails the whole write; after a failure or a cancel the rest are
// dropped. Every chunk taken is counted off its file.
void store_parked(WriterState& st) {
  if (!st.parked.any.load(std::memory_order_acquire)) return;
  std::vector<WriterState::ParkedChunk> chunks;
  {
    std::lock_guard g(st.parked.lock);
    chunks.swap(st.parked.chunks);
    st.parked.bytes = 0;
    st.parked.any.store(false, std::memory_order_release);
  }
  // Isolated: a thread waiting for the loop to end must not take up another
  // chunk's compression, which would reuse the thread's record buffers while
  // the chunk this thread was working on still holds them.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t(0), chunks.size(), [&](size_t i) {
      WriterState::ParkedChunk& c = chunks[i];
      const uint64_t size = c.record.payload.size();
      try {
        if (!st.cancelled() && !st.failed.load(std::memory_order_acquire)) {
          seal_into(c.record, st, st.scratch.local().sealed);
          c.ref->chunk_index = store_chunk(c.record, st);
        }
      } catch (...) {
        record_failure(st);
      }
      c.record = ChunkRecord{};
      st.bytes_in_flight.fetch_sub(size, std::memory_order_relaxed);
      c.pending->fetch_sub(1, std::memory_order_release);
    });
  });
}

// Steps of one chunk after cutting: digest, dedup look-up, compress, seal,
// parity, store. Returns the chunk's index; with `parking`, a chunk
// compressed before the key is made may be parked instead (no index yet: the
// index goes to parking->ref when it is stored).
std::optional<uint32_t> process_chunk(std::span<const uint8_t> data, WriterState& st,
                                      const Parking* parking = nullptr) {
  stop_if_cancelled(st.cancel);
  Blake3Digest h = blake3(data);
  if (st.dedup) {
    std::lock_guard g(st.dedup_map.lock);
    if (auto found = st.dedup_map.map.find(h)) return *found;
  }
  WriterState::Scratch& scratch = st.scratch.local();
  ChunkRecord& rec = scratch.record;
  try {
    compress_chunk(data, st.codec, st.level, rec.payload, st.cancel);
  } catch (const ArchiveError& e) {
    stop_if_cancelled(st.cancel);
    throw ArchiveError::compression(e.text());
  }
  rec.hash = h;
  rec.original_len = uint32_t(data.size());
  rec.codec = st.codec;
  if (parking && key_pending(st)) {
    std::lock_guard g(st.parked.lock);
    if (st.parked.bytes + rec.payload.size() <= kParkedBudget) {
      rec.payload.shrink_to_fit();  // it waits long; the thread's next chunk gets a new buffer anyway
      const uint64_t size = rec.payload.size();
      parking->pending->fetch_add(1, std::memory_order_relaxed);
      st.parked.chunks.push_back({std::move(rec), parking->ref, parking->pending});
      rec = ChunkRecord{};
      st.parked.bytes += size;
      st.bytes_in_flight.fetch_add(size, std::memory_order_relaxed);
      st.parked.any.store(true, std::memory_order_release);
      return std::nullopt;
    }
  }
  store_parked(st);  // the key is made: what waited for it goes first
  seal_into(rec, st, scratch.sealed);
  const uint32_t index = store_chunk(rec, st);
  release_if_large(rec.payload, kKeptRecordBuffer);
  release_if_large(scratch.sealed, kKeptRecordBuffer);
  for (auto& shard : rec.parity) release_if_large(shard, kKeptRecordBuffer / 4);
  return index;
}

// A chunk handed to other threads, with the cut buffer that keeps its bytes.
struct HeldChunk {
  std::span<const uint8_t> bytes;
  CutBufferRef buffer;
};

// The whole-file digest, fed with the chunks in file order by whichever
// thread gets to it first, so hashing runs beside the cutter and never on
// two threads at once.
class OrderedHash {
 public:
  // Queues the next chunk. True when no thread is hashing or about to: the
  // caller then starts one (a task that calls drain(true)).
  bool push(HeldChunk c) {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(c));
    if (running_ || task_pending_) return false;
    task_pending_ = true;
    return true;
  }

  // Hashes what is queued unless another thread is at it.
  void drain(bool from_task) {
    {
      std::lock_guard g(lock_);
      if (from_task) task_pending_ = false;
      if (running_) return;
      running_ = true;
    }
    for (;;) {
      HeldChunk c;
      {
        std::lock_guard g(lock_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        c = std::move(queue_.front());
        queue_.pop_front();
      }
      hasher_.update(c.bytes);
    }
  }

  // A file of one chunk: no other thread takes part.
  void update_alone(std::span<const uint8_t> data) { hasher_.update(data); }
  Blake3Digest digest() const { return hasher_.finalize(); }

 private:
  std::mutex lock_;
  std::deque<HeldChunk> queue_;
  bool running_ = false;
  bool task_pending_ = false;
  Blake3Hasher hasher_;
};

}  // namespace

const std::array<uint64_t, 256> GEAR = kGear;

CutParams CutParams::from_target(uint64_t target) { return {target / 4, target * 4, std::bit_floor(target) - 1}; }

uint64_t chunk_target_for_level(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Fast:
      return 262144;
    case CompressionLevel::Balanced:
      return 1048576;
    case CompressionLevel::Maximum:
      return 4194304;
  }
  return 1048576;
}

ChunkCutter::ChunkCutter(InputStream& in, uint64_t target, CutBufferRef* scratch, std::optional<uint64_t> size_hint)
    : in_(in), p_(CutParams::from_target(target)), piece_(size_t(2 * target)), scratch_(scratch) {
  if (scratch_) buf_ = std::move(*scratch_);
  if (target == 0 || target > kMaxChunkTarget)
    throw ArchiveError::io(IoKind::InvalidInput, "Chunk target size " + std::to_string(target) +
                                                     " outside 1..=" + std::to_string(kMaxChunkTarget));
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

WriterState new_writer_state() { return {}; }

void check_running(WriterState& st) {
  stop_if_cancelled(st.cancel);
  if (st.failed.load(std::memory_order_acquire)) rethrow_failure(st);
}

void seal_chunk(ChunkRecord& rec, WriterState& st) {
  std::vector<uint8_t> env;
  seal_into(rec, st, env);
}

void seal_into(ChunkRecord& rec, WriterState& st, std::vector<uint8_t>& env) {
  if (const VaultKey* key = st.sealing_key()) {
    try {
      seal_envelope(*key, rec.payload, env);
      rec.payload.swap(env);
    } catch (const CryptoError& e) {
      throw from_crypto_error(e);
    }
  }
  if (rec.payload.size() > kMaxChunkOriginalLen)
    throw ArchiveError::compression("Stored chunk of " + std::to_string(rec.payload.size()) +
                                    " bytes exceeds the 32MB limit");
  rec.stored_len = uint32_t(rec.payload.size());
  rec.parity.clear();
  rec.ecc = EccParams{};
  if (st.ecc_level != EccLevel::None) {
    rec.parity = ecc_encode_parity(rec.payload, st.ecc_level);
    rec.ecc.level = decltype(rec.ecc.level)(st.ecc_level);
    rec.ecc.data_shards = kEccDataShards;
    rec.ecc.parity_shards = uint32_t(ecc_parity_shard_count(st.ecc_level));
    rec.ecc.protected_len = rec.stored_len;
  }
}

uint32_t store_chunk(const ChunkRecord& rec, WriterState& st) {
  // The record's small parts are laid out before any lock is taken; the
  // lock is held only to give the record its index and its place in the
  // file, and the bytes are written after, beside other workers' records.
  const auto header =
      encode_chunk_header(ChunkHeader{rec.stored_len, rec.original_len, rec.codec, rec.reserved, rec.hash});
  std::vector<uint8_t>& parity = st.scratch.local().parity_block;
  parity.clear();
  if (uint8_t(rec.ecc.level) <= 2) {
    VectorWriter w(parity);
    write_ecc_block(rec.ecc, rec.parity, w);
  }
  const uint64_t size = sizeof header + rec.payload.size() + parity.size();

  std::unique_lock map_lock(st.dedup_map.lock);
  if (st.dedup) {
    if (auto found = st.dedup_map.map.find(rec.hash)) return *found;  // another worker stored it first
  }
  uint32_t index;
  uint64_t at;
  FileWriter* out;
  {
    std::lock_guard list_lock(st.chunks.lock);
    if (st.failed.load(std::memory_order_acquire)) rethrow_failure(st);
    ChunkList& cl = st.chunks;
    out = cl.out;
    if (!out) throw ArchiveError::io(IoKind::InvalidInput, "Vault output not started");
    if (cl.rows.size() >= UINT32_MAX) throw ArchiveError::invalid_format("Too many chunks for one vault");
    index = uint32_t(cl.rows.size());
    try {
      at = out->reserve(size);
    } catch (...) {
      record_failure(st);
      throw;
    }
    if (st.dedup) st.dedup_map.map.insert(rec.hash, index);
    cl.rows.push_back({at, rec.stored_len, rec.original_len});
    cl.stored_bytes += rec.stored_len;
  }
  // Index and place are taken: other workers may look the digest up while
  // the record is written, and the vault is finished only once every worker
  // is done.
  map_lock.unlock();
  try {
    const std::span<const uint8_t> parts[] = {header, rec.payload, parity};
    out->write_reserved(parts, at);
  } catch (...) {
    record_failure(st);
    throw;
  }
  return index;
}

ChunkedFile chunk_file_data(File file, WriterState& st) {
  ChunkedFile result;
  std::deque<ChunkRef> refs;  // elements stay put while the cutter appends
  std::mutex error_lock;
  std::exception_ptr error;
  std::atomic<bool> file_failed{false};
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard g(error_lock);
    if (!error) error = e;
    file_failed.store(true, std::memory_order_release);
  };

  CutBufferRef& cut_buffer = st.scratch.local().cut;
  OrderedHash whole;
  std::atomic<uint32_t> parked{0};  // chunks of this file waiting for the key
  tbb::task_group tg;
  auto hash_in_order = [&] { tg.run([&whole] { whole.drain(true); }); };
  // Isolated, so a thread waiting here runs only this file's chunks and
  // never starts another file on top of its stack.
  tbb::this_task_arena::isolate([&] {
    try {
      check_running(st);
      FileInput in(file);
      std::optional<uint64_t> size_hint;
      if (struct stat fs; ::fstat(file.fd(), &fs) == 0 && S_ISREG(fs.st_mode)) size_hint = uint64_t(fs.st_size);
      ChunkCutter cutter(in, st.chunk_target, &cut_buffer, size_hint);
      cutter.count_left_buffers(&st.bytes_in_flight);
      uint64_t offset = 0;
      while (!file_failed.load(std::memory_order_acquire)) {
        check_running(st);
        std::span<const uint8_t> c = cutter.next();
        if (c.empty()) break;
        ChunkRef& ref = refs.emplace_back(ChunkRef{UINT32_MAX, offset});
        offset += c.size();
        const uint64_t n = c.size();
        // A file of one chunk (most small files) is done here from the
        // cutter's buffer: other files keep the pool busy, and a task would
        // only add cost.
        if (offset == n && cutter.at_end()) {
          whole.update_alone(c);
          ref.chunk_index = *process_chunk(c, st);
          st.bytes_done.fetch_add(n, std::memory_order_relaxed);
          break;
        }
        // Otherwise the chunk's compression and the whole-file digest run on
        // the pool, reading it where the cutter read it: the buffer stays
        // while they hold it, and the cutter reads on into another. Past the
        // in-flight budget the cutter compresses the chunk itself, which
        // bounds memory without blocking a pool thread.
        if (whole.push({c, cutter.buffer()})) hash_in_order();
        if (!cutter.at_end() && st.bytes_in_flight.load(std::memory_order_relaxed) <= kInFlightBudget) {
          st.bytes_in_flight.fetch_add(n, std::memory_order_relaxed);
          tg.run([&st, &ref, &fail, &file_failed, &parked, chunk = HeldChunk{c, cutter.buffer()}] {
            try {
              const Parking parking{&ref, &parked};
              if (!file_failed.load(std::memory_order_acquire))
                if (auto index = process_chunk(chunk.bytes, st, &parking)) ref.chunk_index = *index;
            } catch (...) {
              fail(std::current_exception());
            }
            st.bytes_done.fetch_add(chunk.bytes.size(), std::memory_order_relaxed);
            st.bytes_in_flight.fetch_sub(chunk.bytes.size(), std::memory_order_relaxed);
            // The buffer goes with the task, as soon as it has run.
          });
        } else {
          ref.chunk_index = *process_chunk(c, st);
          st.bytes_done.fetch_add(n, std::memory_order_relaxed);
          // The digest must not fall behind without bound either.
          whole.drain(false);
        }
        report_chunking(st);
      }
      result.size = offset;
    } catch (...) {
      fail(std::current_exception());
    }
    tg.wait();
  });
  // Chunks of this file that waited for the key are stored before its
  // references are handed out (by this thread or another one storing them).
  if (parked.load(std::memory_order_acquire)) {
    try {
      (void)st.sealing_key();
    } catch (...) {
      record_failure(st);
    }
    store_parked(st);
    while (parked.load(std::memory_order_acquire)) std::this_thread::yield();
    // A parked chunk dropped after a cancel or a failure left its reference
    // without an index: the file fails with the reason.
    if (!error) {
      try {
        check_running(st);
      } catch (...) {
        error = std::current_exception();
      }
    }
  }
  // Every task has ended; whatever the digest still waits for is hashed here.
  whole.drain(false);
  result.hash = whole.digest();
  file.close();
  if (error) std::rethrow_exception(error);
  result.chunk_refs.assign(refs.begin(), refs.end());
  return result;
}

}  // namespace morvane::vault
