// Reading and writing the vault records.
//
// VaultHeader, offset 0:
//   +0  magic "MORVANE\0"        +8  u32 flags        +12 u32 chunk_count
//   +16 u64 index_offset         +24 u64 metadata_offset
//   +32 u64 chunk_table_offset                          = 40 bytes
// KdfParams, offset 40 (encrypted vaults only):
//   +0  salt[16]  +16 u32 iterations  +20 u32 memory_kib  +24 u32 parallelism
// Chunk record:
//   +0  "CHNK"  +4 u32 stored_len  +8 u32 original_len  +12 u16 codec
//   +14 u16 reserved  +16 hash[32]  +48 payload[stored_len]
// ECCP block, right after the payload it protects:
//   +0  "ECCP"  +4 u32 level  +8 u32 data_shards  +12 u32 parity_shards
//   +16 u64 protected_len  +24 u32 shard count, then per shard u32 len, bytes
// CTBL: "CTBL", u32 rows, rows of { u64 offset, u32 stored_len, u32 original_len }
// INDX: "INDX", u32 entries, entries of
//   { u16 path_len, path, u64 size, u32 refs, refs of { u32 chunk, u64 file_offset },
//     hash[32], u64 mtime_ns, u32 mode }
// META: "META", u16 13, "morvane-0.2.2"

#include "engine/format.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "base/utf8.h"

namespace morvane::vault {

using base::ArchiveError;
using base::InputStream;
using base::IoKind;
using base::kDigestSize;
using base::MemoryReader;
using base::OutputStream;
using base::utf8_lossy;

namespace {

template <size_t N>
std::array<uint8_t, N> read_array(InputStream& in) {
  std::array<uint8_t, N> a;
  in.read_exact(a.data(), N);
  return a;
}

uint16_t read_u16(InputStream& in) { return base::load_le16(read_array<2>(in).data()); }
uint32_t read_u32(InputStream& in) { return base::load_le32(read_array<4>(in).data()); }
uint64_t read_u64(InputStream& in) { return base::load_le64(read_array<8>(in).data()); }

// Fixed records are built in a small stack buffer and written in one call.
template <size_t N>
struct RecordBuf {
  std::array<uint8_t, N> b{};
  size_t n = 0;
  void bytes(const void* p, size_t k) { std::memcpy(b.data() + n, p, k), n += k; }
  void u16(uint16_t v) { base::store_le16(b.data() + n, v), n += 2; }
  void u32(uint32_t v) { base::store_le32(b.data() + n, v), n += 4; }
  void u64(uint64_t v) { base::store_le64(b.data() + n, v), n += 8; }
  void write_to(OutputStream& out) {
    assert(n == N);  // Invariant: every field of the record was filled.
    out.write(b.data(), n);
  }
};

}  // namespace

void write_vault_header(const VaultHeader& h, OutputStream& out) {
  RecordBuf<kVaultHeaderSize> r;
  r.bytes(kVaultMagic.data(), kVaultMagic.size());
  r.u32(h.flags);
  r.u32(h.chunk_count);
  r.u64(h.index_offset);
  r.u64(h.metadata_offset);
  r.u64(h.chunk_table_offset);
  r.write_to(out);
}

VaultHeader read_vault_header(InputStream& in) {
  if (read_array<8>(in) != kVaultMagic) throw ArchiveError::invalid_data("Invalid archive magic");
  VaultHeader h;
  h.flags = read_u32(in);
  h.chunk_count = read_u32(in);
  h.index_offset = read_u64(in);
  h.metadata_offset = read_u64(in);
  h.chunk_table_offset = read_u64(in);
  return h;
}

void write_kdf_params(const KdfParams& p, OutputStream& out) {
  RecordBuf<kKdfParamsSize> r;
  r.bytes(p.salt.data(), p.salt.size());
  r.u32(p.iterations);
  r.u32(p.memory_kib);
  r.u32(p.parallelism);
  r.write_to(out);
}

KdfParams read_kdf_params(InputStream& in) {
  KdfParams p;
  p.salt = read_array<16>(in);
  // Each bound is checked as soon as its field is read, so a hostile record
  // is refused before anything else is consumed.
  p.iterations = read_u32(in);
  if (p.iterations < KdfParams::kMinIterations || p.iterations > KdfParams::kMaxIterations)
    throw ArchiveError::invalid_data("Argon2 iterations (" + std::to_string(p.iterations) +
                                     ") out of safe bounds (1..=100)");
  p.memory_kib = read_u32(in);
  if (p.memory_kib < KdfParams::kMinMemoryKib || p.memory_kib > KdfParams::kMaxMemoryKib)
    throw ArchiveError::invalid_data("Argon2 memory cost (" + std::to_string(p.memory_kib) +
                                     " KiB) out of safe bounds (1024..=1048576 KiB)");
  p.parallelism = read_u32(in);
  if (p.parallelism < KdfParams::kMinParallelism || p.parallelism > KdfParams::kMaxParallelism)
    throw ArchiveError::invalid_data("Argon2 parallelism (" + std::to_string(p.parallelism) +
                                     ") out of safe bounds (1..=64)");
  return p;
}

std::array<uint8_t, kChunkHeaderSize> encode_chunk_header(const ChunkHeader& h) {
  RecordBuf<kChunkHeaderSize> r;
  r.bytes(kTagChunk.data(), kTagChunk.size());
  r.u32(h.stored_len);
  r.u32(h.original_len);
  r.u16(uint16_t(h.codec));
  r.u16(h.reserved);
  r.bytes(h.hash.data(), h.hash.size());
  assert(r.n == kChunkHeaderSize);  // Invariant: every field of the record was filled.
  return r.b;
}

void write_chunk_header(const ChunkHeader& h, OutputStream& out) { out.write(encode_chunk_header(h)); }

ChunkHeader read_chunk_header(InputStream& in) {
  if (read_array<4>(in) != kTagChunk) throw ArchiveError::invalid_data("Invalid chunk magic");
  ChunkHeader h;
  h.stored_len = read_u32(in);
  h.original_len = read_u32(in);
  auto codec = codec_from_id(read_u16(in));
  if (!codec) throw unknown_codec_id();
  h.codec = *codec;
  h.reserved = read_u16(in);
  h.hash = read_array<kDigestSize>(in);
  return h;
}

void write_ecc_params(const EccParams& p, OutputStream& out) {
  RecordBuf<kEccParamsSize> r;
  r.u32(uint32_t(p.level));
  r.u32(p.data_shards);
  r.u32(p.parity_shards);
  r.u64(p.protected_len);
  r.write_to(out);
}

EccParams read_ecc_params(InputStream& in) {
  uint32_t code = read_u32(in);
  auto level = ecc_level_from_code(code);
  if (!level) throw ArchiveError::invalid_data("Unknown ECC level code: " + std::to_string(code));
  EccParams p;
  p.level = *level;
  p.data_shards = read_u32(in);
  p.parity_shards = read_u32(in);
  p.protected_len = read_u64(in);
  return p;
}

void write_ecc_block(const EccParams& p, std::span<const std::vector<uint8_t>> parity_shards, OutputStream& out) {
  out.write(kTagEcc.data(), kTagEcc.size());
  write_ecc_params(p, out);
  uint8_t len[4];
  base::store_le32(len, uint32_t(parity_shards.size()));
  out.write(len, 4);
  for (const auto& shard : parity_shards) {
    base::store_le32(len, uint32_t(shard.size()));
    out.write(len, 4);
    out.write(shard.data(), shard.size());
  }
}

EccBlock read_ecc_block(InputStream& in) {
  EccBlock block;
  SectionTag tag;
  if (in.read_full(tag.data(), tag.size()) != tag.size() || tag != kTagEcc) return block;
  EccParams params = read_ecc_params(in);
  uint32_t count = read_u32(in);
  if (count > kMaxParityShards) throw ArchiveError::invalid_format("Number of parity shards exceeds limit");
  block.shards.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = read_u32(in);
    if (len > kMaxParityShardLen) throw ArchiveError::invalid_format("Parity shard size exceeds limit");
    // Grown as bytes arrive, so a short file never costs the declared size.
    std::vector<uint8_t> shard;
    constexpr size_t kStep = 1 << 20;
    while (shard.size() < len) {
      size_t at = shard.size();
      shard.resize(std::min<size_t>(len, at + kStep));
      in.read_exact(shard.data() + at, shard.size() - at);
    }
    block.shards.push_back(std::move(shard));
  }
  block.params = params;
  return block;
}

void write_chunk_table_row(const ChunkTableRow& row, OutputStream& out) {
  RecordBuf<kChunkTableRowSize> r;
  r.u64(row.offset);
  r.u32(row.stored_len);
  r.u32(row.original_len);
  r.write_to(out);
}

ChunkTableRow read_chunk_table_row(InputStream& in) {
  ChunkTableRow r;
  r.offset = read_u64(in);
  r.stored_len = read_u32(in);
  r.original_len = read_u32(in);
  return r;
}

void write_chunk_table(std::span<const ChunkTableRow> rows, OutputStream& out) {
  RecordBuf<8> head;
  head.bytes(kTagChunkTable.data(), kTagChunkTable.size());
  head.u32(uint32_t(rows.size()));
  head.write_to(out);
  for (const auto& row : rows) write_chunk_table_row(row, out);
}

size_t index_record_size(const IndexEntry& e) {
  return 2 + e.path.size() + 8 + 4 + e.chunk_refs.size() * kChunkRefSize + kDigestSize + 8 + 4;
}

uint8_t* encode_index_record(const IndexEntry& e, uint8_t* out) {
  if (e.path.size() > 0xFFFF)
    throw ArchiveError::io(IoKind::InvalidInput, "Entry path too long for index: " + utf8_lossy(e.path));
  if (e.chunk_refs.size() > UINT32_MAX) throw ArchiveError::invalid_format("Too many chunks in " + e.path);
  base::store_le16(out, uint16_t(e.path.size()));
  out = std::copy(e.path.begin(), e.path.end(), out + 2);
  base::store_le64(out, e.size);
  base::store_le32(out + 8, uint32_t(e.chunk_refs.size()));
  out += 12;
  for (const auto& ref : e.chunk_refs) {
    base::store_le32(out, ref.chunk_index);
    base::store_le64(out + 4, ref.file_offset);
    out += kChunkRefSize;
  }
  out = std::copy(e.hash.begin(), e.hash.end(), out);
  base::store_le64(out, e.mtime_ns);
  base::store_le32(out + 8, e.mode);
  return out + 12;
}

namespace {

void append_index_entry(const IndexEntry& e, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  const size_t n = index_record_size(e);
  out.resize(at + n);
  try {
    encode_index_record(e, out.data() + at);
  } catch (...) {
    out.resize(at);
    throw;
  }
}

}  // namespace

void write_vault_index(std::span<const IndexEntry> entries, std::vector<uint8_t>& out) {
  out.insert(out.end(), kTagIndex.begin(), kTagIndex.end());
  base::put_le32(out, uint32_t(entries.size()));
  for (const auto& e : entries) append_index_entry(e, out);
}

void write_vault_index(std::span<const IndexEntry> entries, OutputStream& out) {
  std::vector<uint8_t> piece;
  piece.insert(piece.end(), kTagIndex.begin(), kTagIndex.end());
  base::put_le32(piece, uint32_t(entries.size()));
  for (const auto& e : entries) {
    append_index_entry(e, piece);
    if (piece.size() >= 65536) {
      out.write(piece.data(), piece.size());
      piece.clear();
    }
  }
  out.write(piece.data(), piece.size());
}

void read_index_record(InputStream& in, uint64_t available, IndexEntry& e, size_t max_path) {
  uint16_t path_len = read_u16(in);
  if (path_len > max_path) throw ArchiveError::invalid_format("Excessive file path length in index");
  e.path.resize(path_len);
  in.read_exact(e.path.data(), path_len);
  e.path = utf8_lossy(e.path);
  e.size = read_u64(in);
  uint32_t refs = read_u32(in);
  e.chunk_refs.clear();
  e.chunk_refs.reserve(std::min<uint64_t>({refs, kIndexReserveCap, available / kChunkRefSize}));
  for (uint32_t k = 0; k < refs; ++k) {
    auto b = read_array<kChunkRefSize>(in);
    e.chunk_refs.push_back({base::load_le32(b.data()), base::load_le64(b.data() + 4)});
  }
  e.hash = read_array<kDigestSize>(in);
  e.mtime_ns = read_u64(in);
  e.mode = read_u32(in);
}

namespace {

// Smallest encoded entry: path length, size, reference count, hash, mtime, mode.
constexpr size_t kMinIndexEntrySize = 2 + 8 + 4 + kDigestSize + 8 + 4;

// `available` bounds what the input can still hold, when known, so a parsed
// byte string never reserves more entries than it could contain.
std::vector<IndexEntry> read_index(InputStream& in, uint64_t available) {
  if (read_array<4>(in) != kTagIndex) throw ArchiveError::invalid_format("Invalid index magic");
  uint32_t count = read_u32(in);
  std::vector<IndexEntry> entries;
  // The counts are not limited, but only a capped amount is reserved ahead
  // of the records actually present.
  entries.reserve(std::min<uint64_t>({count, kIndexReserveCap, available / kMinIndexEntrySize}));
  for (uint32_t i = 0; i < count; ++i) read_index_record(in, available, entries.emplace_back());
  return entries;
}

}  // namespace

std::vector<IndexEntry> read_vault_index(InputStream& in) { return read_index(in, UINT64_MAX); }

std::vector<IndexEntry> read_vault_index(std::span<const uint8_t> block) {
  MemoryReader in(block);
  return read_index(in, block.size());
}

void write_meta_block(OutputStream& out) {
  RecordBuf<4 + 2 + kMetaCreator.size()> r;
  r.bytes(kTagMeta.data(), kTagMeta.size());
  r.u16(uint16_t(kMetaCreator.size()));
  r.bytes(kMetaCreator.data(), kMetaCreator.size());
  r.write_to(out);
}

}  // namespace morvane::vault
