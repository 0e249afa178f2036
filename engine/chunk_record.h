// The records a vault write keeps for its chunks: the one on its way to the
// vault, the dedup table and the list of stored chunks. WriterState holds
// them (writer_state.h); chunk_store.h fills them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/hash.h"
#include "base/io_fwd.h"
#include "engine/codec.h"
#include "engine/digest_index.h"
#include "engine/ecc.h"
#include "engine/format.h"

namespace morvane::vault {

using base::Blake3Digest;
using base::FileWriter;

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

}  // namespace morvane::vault
