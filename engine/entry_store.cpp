/*
 * Packs index entries into large blocks as encoded records, and later emits those bytes unchanged
 * behind a tag and count. Adding encodes into the last block and updates the running totals, which
 * size the output buffer. Visiting decodes the records again in order, from the start or from a
 * mark taken earlier.
 */
#include "engine/entry_store.h"

#include <algorithm>

#include "base/io.h"
#include "base/le.h"

namespace morvane::vault {

using base::MemoryReader;
using base::OutputStream;

namespace {

// Large enough that a block's unused tail (less than one record) is small
// beside it, small enough that the last, partly filled block costs little.
constexpr size_t kBlockSize = size_t(1) << 20;

}  // namespace

void EntryStore::add(const IndexEntry& e) {
  const size_t n = index_record_size(e);
  // With 76 bytes left, a 70-byte record still fits; an 80-byte one opens a new block and those 76
  // stay unused.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < n) {
    const size_t capacity = std::max(n, kBlockSize);
    blocks_.push_back({std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity, 0});
  }
  Block& b = blocks_.back();
  encode_index_record(e, b.data.get() + b.used);
  // Advanced only after encoding returns, so a throw there leaves no partial record within the
  // used bytes.
  b.used += n;
  ++count_;
  record_bytes_ += n;
  longest_path_ = std::max(longest_path_, e.path.size());
  // Stays empty until some entry has a reference, which keeps "no chunks" distinct from chunk 0.
  for (const ChunkRef& r : e.chunk_refs)
    if (!highest_chunk_ || r.chunk_index > *highest_chunk_) highest_chunk_ = r.chunk_index;
}

EntryStore::Mark EntryStore::end() const {
  if (blocks_.empty()) return {};
  return {blocks_.size() - 1, blocks_.back().used};
}

void EntryStore::for_each(Mark from, const std::function<void(const IndexEntry&)>& fn) const {
  IndexEntry e;
  for (size_t k = from.block; k < blocks_.size(); ++k) {
    const Block& b = blocks_[k];
    // A mark at a block's end gives an empty span here, so visiting moves on to the next block
    // from 0.
    const size_t start = k == from.block ? from.offset : 0;
    MemoryReader in(std::span<const uint8_t>(b.data.get() + start, b.used - start));
    // The store holds only what add() encoded, so any path length it took.
    while (in.position() < b.used - start) {
      read_index_record(in, b.used - start, e, 0xFFFF);
      fn(e);
    }
  }
}

size_t EntryStore::bytes_held() const {
  size_t n = sizeof(*this) + blocks_.capacity() * sizeof(Block);
  for (const Block& b : blocks_) n += b.capacity;
  return n;
}

void write_vault_index(const EntryStore& entries, std::vector<uint8_t>& out) {
  // 8 is the 4-byte tag plus the 32-bit count.
  out.reserve(out.size() + 8 + entries.record_bytes());
  out.insert(out.end(), kTagIndex.begin(), kTagIndex.end());
  base::put_le32(out, uint32_t(entries.size()));
  entries.each_piece([&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
}

void write_vault_index(const EntryStore& entries, OutputStream& out) {
  uint8_t head[8];
  std::copy(kTagIndex.begin(), kTagIndex.end(), head);
  base::store_le32(head + 4, uint32_t(entries.size()));
  out.write(head, sizeof head);
  entries.each_piece([&](const uint8_t* p, size_t n) { out.write(p, n); });
}

}  // namespace morvane::vault
