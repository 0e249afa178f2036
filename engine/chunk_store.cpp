#include "engine/chunk_store.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "base/error.h"
#include "base/io.h"
#include "engine/writer_state.h"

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

// Per-thread record buffers above this size are released after use, so
// memory held between chunks and files stays small per thread whatever the
// level.
constexpr size_t kKeptRecordBuffer = size_t(4) << 20;

void release_if_large(std::vector<uint8_t>& v, size_t limit) {
  if (v.capacity() > limit) std::vector<uint8_t>().swap(v);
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
  if (st.options.dedup) {
    std::lock_guard g(st.dedup_map.lock);
    if (auto found = st.dedup_map.map.find(h)) return *found;
  }
  WriterState::Scratch& scratch = st.scratch.local();
  ChunkRecord& rec = scratch.record;
  try {
    compress_chunk(data, st.options.codec, st.options.level, rec.payload, st.cancel);
  } catch (const ArchiveError& e) {
    stop_if_cancelled(st.cancel);
    throw ArchiveError::compression(e.text());
  }
  rec.hash = h;
  rec.original_len = uint32_t(data.size());
  rec.codec = st.options.codec;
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
  if (st.options.ecc_level != EccLevel::None) {
    rec.parity = ecc_encode_parity(rec.payload, st.options.ecc_level);
    rec.ecc.level = decltype(rec.ecc.level)(st.options.ecc_level);
    rec.ecc.data_shards = kEccDataShards;
    rec.ecc.parity_shards = uint32_t(ecc_parity_shard_count(st.options.ecc_level));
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
  if (st.options.dedup) {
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
    if (st.options.dedup) st.dedup_map.map.insert(rec.hash, index);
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
      ChunkCutter cutter(in, st.options.chunk_target, &cut_buffer, size_hint);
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
