// The finished entries of one vault write, kept as the index records they
// will be written as.
//
// A write of millions of files must not hold an object, a string and a
// vector per file until the index is written: the store keeps each entry as
// its encoded INDX record (58 bytes + path + 12 per chunk reference) in
// blocks of 1 MiB, so the index is those blocks written one after the other.
// A record never straddles two blocks; a record larger than a block gets a
// block of its own.
//
// Threads: not synchronised; the writer adds entries from one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/io_fwd.h"
#include "engine/format.h"

namespace morvane::vault {

using base::OutputStream;

class EntryStore {
 public:
  // A place in the store: entries added after it was taken are visited
  // from there.
  struct Mark {
    size_t block = 0;
    size_t offset = 0;
  };

  // Appends the entry's record. Refuses what the record cannot encode (a
  // path of 65536 bytes or more, more than 2^32 - 1 references); the store
  // is unchanged then.
  void add(const IndexEntry& e);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Mark end() const;

  // Calls `fn` with each entry from `from` on, in the order added. The entry
  // passed is reused from call to call; its path is made valid UTF-8 as the
  // reader makes it.
  void for_each(Mark from, const std::function<void(const IndexEntry&)>& fn) const;
  void for_each(const std::function<void(const IndexEntry&)>& fn) const { for_each(Mark{}, fn); }

  // Bounds the writer checks before writing the index, without decoding.
  size_t longest_path() const { return longest_path_; }
  std::optional<uint32_t> highest_chunk() const { return highest_chunk_; }

  // Memory the store holds, its own bookkeeping included.
  size_t bytes_held() const;

  // Bytes of the records, without the INDX header.
  uint64_t record_bytes() const { return record_bytes_; }

  // Each block's records in order; the INDX block is its header and these.
  template <typename F>
  void each_piece(F&& fn) const {
    for (const Block& b : blocks_) fn(b.data.get(), b.used);
  }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  size_t count_ = 0;
  uint64_t record_bytes_ = 0;
  size_t longest_path_ = 0;
  std::optional<uint32_t> highest_chunk_;
};

// The store's INDX block: appended whole to `out`, or written in pieces so
// a plain vault's index is never held twice. Same bytes as
// write_vault_index over the entries it was given.
void write_vault_index(const EntryStore& entries, std::vector<uint8_t>& out);
void write_vault_index(const EntryStore& entries, OutputStream& out);

}  // namespace morvane::vault
