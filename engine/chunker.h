// Content-defined chunking and deduplication for the vault writer.
//
// A file is cut where a rolling gear hash of its content hits a mask, so an
// edit moves only the cuts near it and the remaining chunks are found again
// by their BLAKE3 digest. Each new chunk is compressed, sealed and given its
// parity on the data-parallel pool and then written straight to the vault
// (see writer.h); only a 16-byte table row per chunk and the dedup table
// (about 44 bytes per chunk, digest_index.h) stay in memory, so memory is
// the chunks in flight plus a small fixed cost per chunk.
//
// Threads: WriterState is shared by every worker of one vault write. Its
// two shared parts each have their own lock and are always locked in the
// order dedup_map, then chunks; no lock is held while reading, hashing,
// compressing, sealing or computing parity.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <tbb/enumerable_thread_specific.h>
#include <vector>

#include "base/hash.h"
#include "base/io.h"
#include "engine/codec.h"
#include "engine/crypto.h"
#include "engine/digest_index.h"
#include "engine/ecc.h"
#include "engine/entry_store.h"
#include "engine/format.h"

namespace morvane::vault {

using base::Blake3Digest;
using base::File;
using base::FileWriter;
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

// Largest chunk target the writer accepts: its longest chunk (4x), once
// compressed and sealed, must still pass the reader's 32 MiB limit.
inline constexpr uint64_t kMaxChunkTarget = 4u << 20;

// Target sizes the programs pick by compression level.
uint64_t chunk_target_for_level(CompressionLevel level);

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

// One stored chunk on its way to the vault.
struct ChunkRecord {
  std::vector<uint8_t> payload;  // codec output; its envelope once sealed
  EccShards parity;              // shards 8.. of the code; empty without parity
  EccParams ecc;                 // level 255 (none) without parity
  Blake3Digest hash{};           // of the chunk before compression
  uint32_t stored_len = 0;
  uint32_t original_len = 0;
  uint16_t reserved = 0;
  Codec codec = Codec::Zstd;
};

// Chunk digest -> chunk index of the chunks already stored.
struct DedupMap {
  std::mutex lock;
  DigestIndex map;
};

// The stored chunks. A record is written to the vault the moment it gets its
// index, under this lock, so records stand in chunk-index order; only the
// table rows stay in memory.
struct ChunkList {
  std::mutex lock;
  FileWriter* out = nullptr;  // set by begin_vault
  std::vector<ChunkTableRow> rows;
  uint64_t stored_bytes = 0;  // payload bytes written, for statistics
};

// Progress callback: a whole percentage and a stage text, always called on
// the thread that runs the write.
using ProgressFn = std::function<void(uint32_t percent, std::string_view stage)>;

// The state and options of one vault write; serves exactly one write.
struct WriterState {
  EntryStore entries;                   // in the order the index stores them
  std::optional<std::string> password;  // present (even empty): encrypt
  DedupMap dedup_map;
  ChunkList chunks;
  uint64_t chunk_target = 262144;
  const std::atomic<bool>* cancel = nullptr;  // only read; set by another thread
  ProgressFn progress;
  Codec codec = Codec::Zstd;
  bool dedup = true;
  EccLevel ecc_level = EccLevel::None;
  CompressionLevel level = CompressionLevel::Balanced;

  // Set by begin_vault (writer.h) for an encrypted vault: the key, derived
  // on a thread of its own while the first chunks are cut and compressed.
  // Declared after the password it reads: the last reference waits for the
  // derivation to end.
  std::shared_future<VaultKey> key;
  std::atomic<bool> key_made{false};  // seen ready once: no need to ask again

  // Chunks compressed before the key was made wait here to be sealed and
  // stored, rather than hold their pool threads idle meanwhile.
  struct ParkedChunk {
    ChunkRecord record;
    ChunkRef* ref;                   // gets the chunk's index once stored
    std::atomic<uint32_t>* pending;  // the file's count of parked chunks
  };
  struct Parked {
    std::mutex lock;
    std::vector<ParkedChunk> chunks;
    uint64_t bytes = 0;
    std::atomic<bool> any{false};
  } parked;

  // Bookkeeping of the running write, shared by the workers.
  std::atomic<uint64_t> bytes_in_flight{0};  // chunk bytes queued on the pool
  std::atomic<uint64_t> bytes_done{0};       // input bytes chunked so far
  uint64_t bytes_total = 0;                  // known only to process_files_parallel
  std::atomic<uint32_t> files_done{0};
  uint32_t files_total = 0;
  std::atomic<bool> failed{false};  // the output failed: every worker stops
  std::mutex failure_lock;
  std::exception_ptr failure;
  // Per-thread buffers reused from chunk to chunk and file to file, so the
  // hot path does not allocate; they go with the state.
  struct Scratch {
    CutBufferRef cut;    // the cutter's read buffer
    ChunkRecord record;  // the chunk being compressed
    std::vector<uint8_t> sealed;
    std::vector<uint8_t> parity_block;  // a record's parity, as written
  };
  tbb::enumerable_thread_specific<Scratch> scratch;
  std::thread::id owner;      // the thread that runs the write (progress)
  uint32_t last_percent = 0;  // owner thread only

  bool encrypting() const { return password.has_value(); }
  // The key to seal with, once derived (waits for it; a failed derivation
  // is thrown as the encryption error it is); null when the vault is not
  // encrypted.
  const VaultKey* sealing_key() const {
    if (!key.valid()) return nullptr;
    std::shared_future<VaultKey> mine = key;  // each thread waits on its own copy
    try {
      return &mine.get();
    } catch (const CryptoError& e) {
      throw from_crypto_error(e);
    }
  }
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// A fresh state with the defaults above (empty map and list).
WriterState new_writer_state();

// Throws "Compression cancelled by user" once the state's cancel flag is
// set, and the write's first failure once the output has failed.
void check_running(WriterState& state);

// What chunk_file_data returns: the references in file order and the digest
// of the whole file.
struct ChunkedFile {
  std::vector<ChunkRef> chunk_refs;
  Blake3Digest hash{};
  uint64_t size = 0;  // bytes actually read
};

// Cuts, hashes, deduplicates, compresses, seals (encrypted vaults), adds
// parity and writes every new chunk of `file`. Cutting runs on the calling
// thread; the chunks' work runs on the data-parallel pool, so one large file
// uses every core. Takes ownership of the file and closes it. REQUIRES:
// begin_vault(state, ...) has run. May be called from many threads at once
// for different files. Throws ArchiveError; chunks stored before a failure
// stay in the vault, unreferenced.
ChunkedFile chunk_file_data(File file, WriterState& state);

// Seals (encrypted vaults) and adds parity to one record, as the format
// wants it for this state. Pure apart from drawing a nonce.
void seal_chunk(ChunkRecord& rec, WriterState& state);

// Writes a finished record unless dedup finds its digest already stored;
// returns its chunk index. Takes dedup_map, then chunks. The record is only
// read.
uint32_t store_chunk(const ChunkRecord& rec, WriterState& state);

}  // namespace morvane::vault
