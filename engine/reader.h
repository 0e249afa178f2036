// Reading a vault: opening, locating and verifying chunks, parity recovery,
// and streaming whole files.
//
// open_vault checks the header, derives the key of an encrypted vault, loads
// the chunk table and the index, and proves the password on the index (the
// only place a wrong password shows). Chunks are then read one at a time;
// a chunk that fails its BLAKE3 check is rebuilt from its Reed-Solomon
// parity when the vault carries any. Files are streamed chunk by chunk and
// verified against their whole-file digest, so no file is held in memory.
//
// Nothing here trusts a length read from the file beyond the fixed caps
// (32 MiB per chunk, 128 MiB encrypted index) and the bytes the file holds.
//
// Threads: opening is one thread's. Once open, load_chunk(), stream_chunks()
// and read_vault_file() may run on several threads at once (records are read
// with pread; a vault without a usable chunk table is scanned under a lock),
// so many files can be extracted at once; decode_chunk() is pure.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_fwd.h"
#include "engine/crypto.h"
#include "engine/format.h"

namespace morvane::vault {

using base::File;
using base::FileReader;

// The largest stored and original chunk lengths a reader accepts.
inline constexpr uint32_t kMaxChunkLen = 33554432;
// The largest encrypted index ciphertext a reader accepts.
inline constexpr uint64_t kMaxEncryptedIndex = 134217728;

struct VaultReader {
  std::vector<IndexEntry> entries;         // in index order
  std::vector<ChunkTableRow> chunk_table;  // empty when the vault has none
  std::optional<std::string> password;     // as given to open_vault
  std::optional<KdfParams> kdf;            // present exactly when encrypted
  FileReader* source = nullptr;            // the caller's; outlives the reader
  uint64_t index_offset = 0;
  uint64_t metadata_offset = 0;
  uint64_t chunk_table_offset = 0;
  uint32_t flags = 0;
  uint32_t chunk_count = 0;
  const std::atomic<bool>* cancel = nullptr;  // installed by extraction
  // Installed by extraction: looks at what the run has put on disk after
  // each block a file takes (on any thread) and throws past its budget, a
  // few stored bytes can stand for any number of files.
  std::function<void()> check_written;
  std::optional<VaultKey> key;  // present exactly when encrypted
  bool has_parity = false;
  // Set by a full test: every chunk's stored parity is also re-encoded from
  // its payload and compared, so damaged parity shows before it is needed.
  bool verify_parity = false;
  // Chunks found damaged and rebuilt from parity by reads through this
  // reader (copies included), each counted once: data that came out whole
  // from a vault that is damaged all the same.
  // A full test also keeps here the chunks whose data verified but whose
  // stored parity does not match it: the files are whole, the vault needs
  // a repair before parity is called on.
  struct Rebuilt {
    std::mutex lock;
    std::set<uint32_t> chunks;
    std::set<uint32_t> parity_damaged;
  };
  std::shared_ptr<Rebuilt> rebuilt = std::make_shared<Rebuilt>();

  uint64_t file_size = 0;
  // Record offsets found by scanning a vault without a usable table, so each
  // record is walked over once, not once per later read. Guarded by
  // scan_lock, as is the source's position.
  std::vector<uint64_t> scanned;
  std::shared_ptr<std::mutex> scan_lock = std::make_shared<std::mutex>();

  bool encrypted() const { return kdf.has_value(); }
};

// Opens the vault read by `source` (positioned anywhere; reads start at 0).
// Throws ArchiveError: Io for a bad magic, key parameters out of bounds or a
// file cut short; PasswordRequired; IncorrectPassword when the index does
// not authenticate; InvalidFormat for offsets, sizes and tags of the index.
VaultReader open_vault(FileReader& source, std::optional<std::string_view> password);

// One chunk record as stored: header and payload. The parity block is read
// only when it is needed (a chunk that fails to verify, or a parity check),
// straight from the file, so a healthy read never pays for it.
struct RawChunk {
  uint32_t index = 0;
  ChunkHeader header;
  std::vector<uint8_t> payload;
  const File* parity_file = nullptr;        // null when the vault has no parity
  uint64_t parity_offset = 0;               // of the record's "ECCP" tag
  bool check_parity = false;                // compare stored parity with the payload's
  VaultReader::Rebuilt* rebuilt = nullptr;  // told of the chunk when parity rebuilds it
};

// The parity block of `raw`, accepting only the shard count its level
// implies and the shard length its payload implies, so a block never sizes
// an allocation beyond the payload's own. An absent block (no "ECCP" tag)
// gives no params. Throws InvalidFormat for a block that does not fit, Io
// when the file cannot be read.
EccBlock load_parity(const RawChunk& raw);

// Finds chunk `index` (by the table, or by scanning) and reads its record.
RawChunk load_chunk(VaultReader& reader, uint32_t index);
// The same into `raw`, reusing its payload's memory.
void load_chunk(VaultReader& reader, uint32_t index, RawChunk& raw);

// Decrypts, decompresses and verifies a record; on failure, when the vault
// has parity, reads the parity block, searches for the damaged data shards
// and rebuilds them. With raw.check_parity, a record that verifies has its
// parity re-encoded and compared (Ecc "Parity of chunk {} does not match its
// data" when it differs). Safe on any thread (the file is read with pread).
// `key` is the reader's key (null for plain vaults). Result in `out`.
// Throws CorruptedData, HashMismatch, InvalidFormat or Ecc.
void decode_chunk(const RawChunk& raw, const VaultKey* key, bool has_parity, std::vector<uint8_t>& out);

// load_chunk then decode_chunk.
std::vector<uint8_t> read_vault_chunk(VaultReader& reader, uint32_t index);

// What can honestly be had of a chunk that cannot be had intact (its read
// failed, or neither its digest nor parity vouch for it), to stand in for
// its range of a file kept as damaged: its decoded bytes when its payload
// still decrypts (the authentication tag holds) and decompresses to
// `length`; otherwise `length` zeros, so the bytes after it stay at their
// offsets. Plaintext whose tag failed is never given out.
struct SalvagedChunk {
  bool decoded = false;  // `out` holds the chunk's bytes; else it is empty
  uint64_t length = 0;   // of the range, at most kMaxChunkLen
};
// `range` is the length the file's index gives the chunk's range (nothing
// when the index gives none that fits the limits); without it the record's
// own original length stands, then its chunk table row's. Nothing when no
// length can be had. Throws only for an operating-system read failure.
std::optional<SalvagedChunk> salvage_chunk(VaultReader& reader, uint32_t index, std::optional<uint64_t> range,
                                           std::vector<uint8_t>& out);

// Decrypts (with a key) and decompresses one payload; no digest check.
// Throws InvalidFormat "Encrypted chunk too short", CorruptedData for a
// failed authentication, Compression for a failed decompression.
void decode_chunk_payload(std::span<const uint8_t> payload, const VaultKey* key, uint32_t original_len, Codec codec,
                          std::vector<uint8_t>& out);

// Reads the chunks `indices` in order through the reader, decoding a window
// of them ahead on the pool, and hands each to `deliver` in order on the
// calling thread, with its data or the error that reading or decoding it
// raised. A chunk repeated right after itself is decoded once. Stops early
// when `deliver` returns false; an exception from `deliver` propagates after
// the pool work is drained. Memory: the window (a few chunks), and over every
// stream running at once a fixed budget of chunks read ahead.
using ChunkDelivery = std::function<bool(size_t i, std::span<const uint8_t> data, std::exception_ptr error)>;
void stream_chunks(VaultReader& reader, std::span<const uint32_t> indices, const ChunkDelivery& deliver);

// Streams one file: each chunk in reference order goes to `sink` as soon as
// it is verified; the whole-file digest is checked at the end (HashMismatch).
// A chunk referenced again right after itself is decoded once. Only one
// chunk is held at a time. Pass an empty sink to verify only.
using ChunkSink = std::function<void(std::span<const uint8_t>)>;
void read_vault_file(VaultReader& reader, const IndexEntry& entry, const ChunkSink& sink);

}  // namespace morvane::vault
