// Chunk digest -> chunk index for deduplication, in flat tables.
//
// A vault of a terabyte holds millions of chunks, so the cost per chunk
// decides the writer's memory: the digests sit in fixed blocks by chunk
// index (32 bytes each, never copied when the table grows) and the hash
// table holds only 4-byte indices, open-addressed with linear probing and
// kept at most half full. About 44 bytes per chunk in all, against some 80
// for a node-based map, and no allocation per chunk.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/hash.h"

namespace morvane::vault {

using base::Blake3Digest;

class DigestIndex {
 public:
  // The index stored for `d`, if any.
  std::optional<uint32_t> find(const Blake3Digest& d) const {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t s = home(d) & mask;; s = (s + 1) & mask) {
      const uint32_t v = slots_[s];
      if (v == 0) return std::nullopt;
      if (digest(v - 1) == d) return v - 1;
    }
  }

  // Records `d` under `index`, which no other digest holds. Indices are
  // expected to come densely from 0 (a chunk list's), since the digest
  // storage is addressed by them.
  void insert(const Blake3Digest& d, uint32_t index) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    store_digest(index, d);
    place(d, index);
    ++count_;
  }

  size_t size() const { return count_; }
  // Bytes held, for tests and estimates.
  size_t memory_bytes() const { return slots_.capacity() * sizeof(uint32_t) + blocks_.size() * sizeof(Block); }

 private:
  static constexpr size_t kBlockDigests = 32768;  // 1 MiB of digests per block
  struct Block {
    Blake3Digest d[kBlockDigests];
  };

  static size_t home(const Blake3Digest& d) {
    uint64_t h;
    std::memcpy(&h, d.data(), sizeof h);  // a digest is uniform already
    return size_t(h);
  }
  const Blake3Digest& digest(uint32_t index) const { return blocks_[index / kBlockDigests]->d[index % kBlockDigests]; }
  void store_digest(uint32_t index, const Blake3Digest& d) {
    while (blocks_.size() <= index / kBlockDigests) blocks_.push_back(std::make_unique<Block>());
    blocks_[index / kBlockDigests]->d[index % kBlockDigests] = d;
  }
  void place(const Blake3Digest& d, uint32_t index) {
    const size_t mask = slots_.size() - 1;
    size_t s = home(d) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = index + 1;
  }
  void grow() {
    std::vector<uint32_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    old.swap(slots_);
    for (uint32_t v : old)
      if (v != 0) place(digest(v - 1), v - 1);
  }

  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<uint32_t> slots_;  // index + 1; 0 is empty
  size_t count_ = 0;
};

}  // namespace morvane::vault
