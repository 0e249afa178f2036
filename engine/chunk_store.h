// Storing the chunks of a vault write.
//
// Each new chunk is hashed, compressed, sealed and given its parity on the
// data-parallel pool and then written straight to the vault (see writer.h);
// only a 16-byte table row per chunk and the dedup table (about 44 bytes per
// chunk, digest_index.h) stay in memory, so memory is the chunks in flight
// plus a small fixed cost per chunk. The state they share is writer_state.h.
#pragma once

#include <cstdint>
#include <vector>

#include "base/hash.h"
#include "base/io_fwd.h"
#include "engine/chunk_record.h"
#include "engine/format.h"

namespace morvane::vault {

using base::Blake3Digest;
using base::File;

struct WriterState;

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
