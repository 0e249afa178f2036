// The state and options of one vault write, shared by its workers.
//
// Threads: WriterState is shared by every worker of one vault write. Its
// two shared parts each have their own lock and are always locked in the
// order dedup_map, then chunks; no lock is held while reading, hashing,
// compressing, sealing or computing parity.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "engine/chunk_record.h"
#include "engine/codec.h"
#include "engine/crypto.h"
#include "engine/cut_search.h"
#include "engine/ecc.h"
#include "engine/entry_store.h"
#include "engine/vault_options.h"

namespace morvane::vault {

// Progress callback: a whole percentage and a stage text, always called on
// the thread that runs the write.
using ProgressFn = std::function<void(uint32_t percent, std::string_view stage)>;

// The state and options of one vault write; serves exactly one write.
struct WriterState {
  EntryStore entries;                   // in the order the index stores them
  std::optional<std::string> password;  // present (even empty): encrypt
  DedupMap dedup_map;
  ChunkList chunks;
  VaultOptions options;
  const std::atomic<bool>* cancel = nullptr;  // only read; set by another thread
  ProgressFn progress;

  // Set by start_key_derivation (writer.h) for an encrypted vault: the
  // key's parameters and the key, derived on a thread of its own while the
  // inputs are walked and the first chunks cut and compressed. Declared
  // after the password it reads: the last reference waits for the
  // derivation to end.
  KdfParams kdf{};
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

// The write's first failure, kept for every worker to see: record_failure
// (inside a catch) keeps the exception being handled unless one is kept
// already, and stops every worker; rethrow_failure throws the kept one.
void record_failure(WriterState& state);
[[noreturn]] void rethrow_failure(WriterState& state);

}  // namespace morvane::vault
