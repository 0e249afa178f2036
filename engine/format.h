// Records of the vault file (.mrvn).
//
// One vault is one file, laid down in a single forward pass, after which the
// header at offset 0 is rewritten with the final offsets:
//
//   VaultHeader (40)  [KdfParams (28), encrypted vaults]
//   chunk records "CHNK", each followed by its "ECCP" block when the vault
//     carries parity
//   "CTBL" chunk table   at chunk_table_offset
//   "INDX" index         at index_offset (encrypted: nonce | sealed INDX)
//   "META" block         at metadata_offset, to the end of the file
//
// All integers are little-endian, records are packed, offsets are absolute.
// docs/vault-format.md describes every field.
//
// Readers fail in two ways: a record reader that meets a bad tag, a code out
// of range or key parameters out of bounds throws an invalid-data I/O error
// (ArchiveError kind Io); size caps on untrusted counts throw InvalidFormat.
// A record cut short throws the stream's end-of-data I/O error. No reader
// allocates more than a fixed cap ahead of the bytes it has actually read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/io_fwd.h"
#include "engine/codec.h"
#include "engine/ecc.h"

namespace morvane::vault {

using base::Blake3Digest;
using base::InputStream;
using base::OutputStream;

// "MORVANE" and a NUL: the first 8 bytes of every vault.
inline constexpr std::array<uint8_t, 8> kVaultMagic = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};

// Section tags.
using SectionTag = std::array<uint8_t, 4>;
inline constexpr SectionTag kTagChunk = {'C', 'H', 'N', 'K'};
inline constexpr SectionTag kTagEcc = {'E', 'C', 'C', 'P'};
inline constexpr SectionTag kTagChunkTable = {'C', 'T', 'B', 'L'};
inline constexpr SectionTag kTagIndex = {'I', 'N', 'D', 'X'};
inline constexpr SectionTag kTagMeta = {'M', 'E', 'T', 'A'};

// Header flags; other bits are written as 0 and ignored on reading.
inline constexpr uint32_t VAULT_FLAG_ENCRYPTED = 1;  // KdfParams follow; payloads and index sealed
inline constexpr uint32_t VAULT_FLAG_ECC = 2;        // every chunk record carries an ECCP block
inline constexpr uint32_t VAULT_FLAG_FINISHED = 4;   // set by the final header rewrite; never tested

// Sizes of the fixed records.
inline constexpr size_t kVaultHeaderSize = 40;
inline constexpr size_t kKdfParamsSize = 28;
inline constexpr size_t kChunkHeaderSize = 48;
inline constexpr size_t kEccParamsSize = 20;
inline constexpr size_t kChunkTableRowSize = 16;
inline constexpr size_t kChunkRefSize = 12;
// Where the first chunk record starts.
inline constexpr uint64_t kFirstChunkOffsetPlain = kVaultHeaderSize;
inline constexpr uint64_t kFirstChunkOffsetEncrypted = kVaultHeaderSize + kKdfParamsSize;

// Caps applied by the readers to values an untrusted file declares.
inline constexpr uint32_t kMaxParityShards = 1024;
inline constexpr uint32_t kMaxParityShardLen = 33554432;  // 32 MiB
inline constexpr size_t kMaxIndexPathLen = 4096;
inline constexpr size_t kIndexReserveCap = 100000;  // entries, and references per entry

// The creator string of the META block.
inline constexpr std::string_view kMetaCreator = "morvane-0.2.2";

struct VaultHeader {
  uint32_t flags = 0;
  uint32_t chunk_count = 0;
  uint64_t index_offset = 0;
  uint64_t metadata_offset = 0;
  uint64_t chunk_table_offset = 0;
  bool operator==(const VaultHeader&) const = default;
};

// Argon2id parameters of an encrypted vault (crypto.h derives the key).
struct KdfParams {
  static constexpr uint32_t kDefaultIterations = 3;
  static constexpr uint32_t kDefaultMemoryKib = 65536;
  static constexpr uint32_t kDefaultParallelism = 4;
  static constexpr uint32_t kMinIterations = 1, kMaxIterations = 100;
  static constexpr uint32_t kMinMemoryKib = 1024, kMaxMemoryKib = 1048576;
  static constexpr uint32_t kMinParallelism = 1, kMaxParallelism = 64;

  std::array<uint8_t, 16> salt{};
  uint32_t iterations = kDefaultIterations;
  uint32_t memory_kib = kDefaultMemoryKib;
  uint32_t parallelism = kDefaultParallelism;
  bool operator==(const KdfParams&) const = default;
};

// The 48 bytes in front of every chunk payload (after the "CHNK" tag).
struct ChunkHeader {
  uint32_t stored_len = 0;    // payload length (codec output, or its envelope)
  uint32_t original_len = 0;  // chunk length before compression
  Codec codec = Codec::Store;
  uint16_t reserved = 0;
  Blake3Digest hash{};  // of the chunk before compression
  bool operator==(const ChunkHeader&) const = default;
};

// The 20-byte parameter record of an ECCP block.
struct EccParams {
  EccLevel level = EccLevel::None;  // Low, Medium, High on disk (u32); never None there
  uint32_t data_shards = 0;         // always 8
  uint32_t parity_shards = 0;       // 2, 4 or 8
  uint64_t protected_len = 0;       // payload length the parity covers
  bool operator==(const EccParams&) const = default;
};

// An ECCP block as read: no params and no shards when the block is absent.
struct EccBlock {
  std::optional<EccParams> params;
  std::vector<std::vector<uint8_t>> shards;
};

struct ChunkTableRow {
  uint64_t offset = 0;  // of the chunk's "CHNK" tag
  uint32_t stored_len = 0;
  uint32_t original_len = 0;
  bool operator==(const ChunkTableRow&) const = default;
};

struct ChunkRef {
  uint32_t chunk_index = 0;
  uint64_t file_offset = 0;  // sum of original_len of the earlier references
  bool operator==(const ChunkRef&) const = default;
};

struct IndexEntry {
  std::string path;  // UTF-8 as given to the writer
  uint64_t size = 0;
  std::vector<ChunkRef> chunk_refs;
  Blake3Digest hash{};    // of the whole file
  uint64_t mtime_ns = 0;  // since 1970-01-01 UTC; 0 for earlier times
  uint32_t mode = 0644;
  bool operator==(const IndexEntry&) const = default;
};

// Header. The reader checks only the magic ("Invalid archive magic").
void write_vault_header(const VaultHeader& h, OutputStream& out);
VaultHeader read_vault_header(InputStream& in);

// Key parameters. The reader checks each bound right after its field,
// as an invalid-data I/O error naming the value read.
void write_kdf_params(const KdfParams& p, OutputStream& out);
KdfParams read_kdf_params(InputStream& in);

// Chunk record header: "CHNK" and the 44 bytes after it. The reader refuses a
// bad tag ("Invalid chunk magic") and a codec above 3 ("Unknown codec id",
// before the rest is read). The payload follows; callers read it themselves.
void write_chunk_header(const ChunkHeader& h, OutputStream& out);
std::array<uint8_t, kChunkHeaderSize> encode_chunk_header(const ChunkHeader& h);
ChunkHeader read_chunk_header(InputStream& in);

// The 20-byte EccParams record (level as u32). The reader refuses a level
// above 2 ("Unknown ECC level code: {}") before reading the rest.
void write_ecc_params(const EccParams& p, OutputStream& out);
EccParams read_ecc_params(InputStream& in);

// A whole ECCP block: tag, params, shard count, then each shard as u32
// length and bytes.
void write_ecc_block(const EccParams& p, std::span<const std::vector<uint8_t>> parity_shards, OutputStream& out);
// Reads 4 bytes; if they are missing or not "ECCP" the block is absent
// (no error) and those bytes stay consumed, so read this last and seek
// before reading anything else. Caps: 1024 shards, 32 MiB per shard
// (InvalidFormat).
EccBlock read_ecc_block(InputStream& in);

// Chunk table: "CTBL", the row count, then 16 bytes per row.
void write_chunk_table_row(const ChunkTableRow& r, OutputStream& out);
ChunkTableRow read_chunk_table_row(InputStream& in);
void write_chunk_table(std::span<const ChunkTableRow> rows, OutputStream& out);

// One entry's index record: its size, and the record encoded at `out`,
// which has that many bytes; returns the end of the record. Refuses (before
// writing) a path of 65536 bytes or more (invalid-input I/O error) and more
// than 2^32 - 1 references (InvalidFormat).
size_t index_record_size(const IndexEntry& e);
uint8_t* encode_index_record(const IndexEntry& e, uint8_t* out);
// Reads one index record into `e`, reusing its storage. `available` bounds
// what the input can still hold (reservations never pass it); a path over
// `max_path` bytes is InvalidFormat ("Excessive file path length in index").
void read_index_record(InputStream& in, uint64_t available, IndexEntry& e, size_t max_path = kMaxIndexPathLen);

// Index: appends a complete INDX block to `out`. A path of 65536 bytes or
// more throws an invalid-input I/O error; nothing from that entry on is
// appended.
void write_vault_index(std::span<const IndexEntry> entries, std::vector<uint8_t>& out);
// The same bytes written in pieces, so a plain vault's index is never held
// whole in memory.
void write_vault_index(std::span<const IndexEntry> entries, OutputStream& out);
// Parses an INDX block (a decrypted index, or a plain one read from a
// stream). "Invalid index magic" and "Excessive file path length in index"
// are InvalidFormat; invalid UTF-8 in a path becomes U+FFFD.
std::vector<IndexEntry> read_vault_index(std::span<const uint8_t> block);
std::vector<IndexEntry> read_vault_index(InputStream& in);

// The closing META block with the creator string.
void write_meta_block(OutputStream& out);

}  // namespace morvane::vault
