#include "engine/chunker.h"

#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <deque>

namespace morvane::vault {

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

void release_if_large(std::vector<uint8_t>& v, size_t limit) {
  if (v.capacity() > limit) std::vector<uint8_t>().swap(v);
}

[[noreturn]] void throw_cancelled() {
  throw ArchiveError(IoError(IoKind::Interrupted, std::string(kCompressionCancelled)));
}

[[noreturn]] void rethrow_failure(WriterState& st) {
  std::lock_guard g(st.failure_lock);
  std::rethrow_exception(st.failure);
}

void check_running(WriterState& st) {
  if (st.cancelled()) throw_cancelled();
  if (st.failed.load(std::memory_order_acquire)) rethrow_failure(st);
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

// Steps of one chunk after cutting: digest, dedup look-up, compress, seal,
// parity, store. Returns the chunk's index.
uint32_t process_chunk(std::span<const uint8_t> data, WriterState& st) {
  if (st.cancelled()) throw_cancelled();
  Blake3Digest h = blake3(data);
  if (st.dedup) {
    std::lock_guard g(st.dedup_map.lock);
    if (auto found = st.dedup_map.map.find(h)) return *found;
  }
  WriterState::Scratch& scratch = st.scratch.local();
  ChunkRecord& rec = scratch.record;
  try {
    compress_chunk(data, st.codec, st.level, rec.payload);
  } catch (const ArchiveError& e) {
    throw ArchiveError::compression(e.text());
  }
  rec.hash = h;
  rec.original_len = uint32_t(data.size());
  rec.codec = st.codec;
  seal_into(rec, st, scratch.sealed);
  const uint32_t index = store_chunk(rec, st);
  release_if_large(rec.payload, kKeptRecordBuffer);
  release_if_large(scratch.sealed, kKeptRecordBuffer);
  for (auto& shard : rec.parity) release_if_large(shard, kKeptRecordBuffer / 4);
  return index;
}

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

ChunkCutter::ChunkCutter(InputStream& in, uint64_t target, std::vector<uint8_t>* scratch,
                         std::optional<uint64_t> size_hint)
    : in_(in), p_(CutParams::from_target(target)), piece_(size_t(2 * target)), buf_(scratch ? *scratch : own_) {
  if (target == 0 || target > kMaxChunkTarget)
    throw ArchiveError::io(IoKind::InvalidInput, "Chunk target size " + std::to_string(target) +
                                                     " outside 1..=" + std::to_string(kMaxChunkTarget));
  // Cuts do not depend on how the input is read, so a small file is read in
  // one piece of its own size and never costs a buffer of 6 * T.
  if (size_hint) piece_ = std::min<uint64_t>(piece_, std::max<uint64_t>(*size_hint + 1, 65536));
}

void ChunkCutter::refill() {
  const size_t piece = piece_;
  while (!eof_ && end_ - begin_ < p_.max) {
    if (end_ + piece > buf_.size()) {
      if (end_ != begin_) std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ + piece > buf_.size()) buf_.resize(end_ + piece);
    }
    size_t got = in_.read_full(buf_.data() + end_, piece);
    // A short piece means the input has ended; cuts come out the same as if
    // the next, empty piece had been read.
    if (got < piece) eof_ = true;
    end_ += got;
  }
}

std::span<const uint8_t> ChunkCutter::next() {
  refill();
  const size_t len = end_ - begin_;
  const uint8_t* p = buf_.data() + begin_;
  size_t cut = len;
  if (len > p_.min && !(eof_ && len < p_.max)) {
    const size_t e = std::min<size_t>(len, p_.max);
    cut = e;
    uint64_t h = 0;
    for (size_t i = p_.min; i < e; ++i) {
      h = (h << 1) + kGear[p[i]];
      if ((h & p_.mask) == 0) {
        cut = i + 1;
        break;
      }
    }
  }
  begin_ += cut;
  return {p, cut};
}

WriterState new_writer_state() { return {}; }

void seal_chunk(ChunkRecord& rec, WriterState& st) {
  std::vector<uint8_t> env;
  seal_into(rec, st, env);
}

void seal_into(ChunkRecord& rec, WriterState& st, std::vector<uint8_t>& env) {
  if (st.key) {
    try {
      seal_envelope(*st.key, rec.payload, env);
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
  std::unique_lock map_lock(st.dedup_map.lock);
  if (st.dedup) {
    if (auto found = st.dedup_map.map.find(rec.hash)) return *found;  // another worker stored it first
  }
  std::lock_guard list_lock(st.chunks.lock);
  if (st.failed.load(std::memory_order_acquire)) rethrow_failure(st);
  ChunkList& cl = st.chunks;
  if (!cl.out) throw ArchiveError::io(IoKind::InvalidInput, "Vault output not started");
  if (cl.rows.size() >= UINT32_MAX) throw ArchiveError::invalid_format("Too many chunks for one vault");
  const auto index = uint32_t(cl.rows.size());
  if (st.dedup) st.dedup_map.map.insert(rec.hash, index);
  // The index is taken; other workers may look it up while the record is
  // written, which only the chunks lock orders.
  map_lock.unlock();
  try {
    const uint64_t pos = cl.out->position();
    write_chunk_header(ChunkHeader{rec.stored_len, rec.original_len, rec.codec, rec.reserved, rec.hash}, *cl.out);
    cl.out->write(rec.payload.data(), rec.payload.size());
    if (uint8_t(rec.ecc.level) <= 2) write_ecc_block(rec.ecc, rec.parity, *cl.out);
    cl.rows.push_back({pos, rec.stored_len, rec.original_len});
    cl.stored_bytes += rec.stored_len;
  } catch (...) {
    std::lock_guard g(st.failure_lock);
    if (!st.failure) st.failure = std::current_exception();
    st.failed.store(true, std::memory_order_release);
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

  std::vector<uint8_t>& cut_buffer = st.scratch.local().cut;
  tbb::task_group tg;
  // Isolated, so a thread waiting here runs only this file's chunks and
  // never starts another file on top of its stack.
  tbb::this_task_arena::isolate([&] {
    try {
      check_running(st);
      FileInput in(file);
      std::optional<uint64_t> size_hint;
      if (struct stat fs; ::fstat(file.fd(), &fs) == 0 && S_ISREG(fs.st_mode)) size_hint = uint64_t(fs.st_size);
      ChunkCutter cutter(in, st.chunk_target, &cut_buffer, size_hint);
      Blake3Hasher whole;
      uint64_t offset = 0;
      while (!file_failed.load(std::memory_order_acquire)) {
        check_running(st);
        std::span<const uint8_t> c = cutter.next();
        if (c.empty()) break;
        whole.update(c);
        ChunkRef& ref = refs.emplace_back(ChunkRef{UINT32_MAX, offset});
        offset += c.size();
        const uint64_t n = c.size();
        // The last chunk of a file (a small file's only one) is done here:
        // other files keep the pool busy, and a task would only add a hop.
        if (!cutter.at_end() && st.bytes_in_flight.load(std::memory_order_relaxed) + n <= kInFlightBudget) {
          st.bytes_in_flight.fetch_add(n, std::memory_order_relaxed);
          tg.run([&st, &ref, &fail, &file_failed, data = std::vector<uint8_t>(c.begin(), c.end())] {
            try {
              if (!file_failed.load(std::memory_order_acquire)) ref.chunk_index = process_chunk(data, st);
            } catch (...) {
              fail(std::current_exception());
            }
            st.bytes_in_flight.fetch_sub(data.size(), std::memory_order_relaxed);
            st.bytes_done.fetch_add(data.size(), std::memory_order_relaxed);
          });
        } else {
          ref.chunk_index = process_chunk(c, st);
          st.bytes_done.fetch_add(n, std::memory_order_relaxed);
        }
        report_chunking(st);
      }
      result.hash = whole.finalize();
      result.size = offset;
    } catch (...) {
      fail(std::current_exception());
    }
    tg.wait();
  });
  release_if_large(cut_buffer, kKeptCutBuffer);
  file.close();
  if (error) std::rethrow_exception(error);
  result.chunk_refs.assign(refs.begin(), refs.end());
  return result;
}

}  // namespace morvane::vault
