#include "engine/reader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/crew.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/io.h"
#include "base/le.h"
#include "engine/codec.h"
#include "engine/ecc.h"

namespace morvane::vault {

using base::ArchiveError;
using base::blake3;
using base::Blake3Hasher;
using base::Crew;
using base::File;
using base::FileReader;
using base::InputStream;
using base::IoError;
using base::MemoryReader;
using base::secure_wipe;

namespace {

[[noreturn]] void throw_eof() { throw ArchiveError(IoError::unexpected_eof()); }

uint32_t read_u32(InputStream& in) {
  uint8_t b[4];
  in.read_exact(b, 4);
  return base::load_le32(b);
}

// Fails like a read past the end would, without allocating for it first.
void require_bytes(const VaultReader& r, uint64_t pos, uint64_t n) {
  if (pos > r.file_size || n > r.file_size - pos) throw_eof();
}

// An offset in the header that points past the end of the file: the vault
// is damaged, not the disk.
void require_offset(const VaultReader& r, uint64_t offset, const char* what) {
  if (offset > r.file_size)
    throw ArchiveError::invalid_format(std::string(what) + " offset lies past the end of the vault");
}

// Reservations from counts in the file stop here; more rows are still read.
constexpr uint32_t kMaxReservedRows = 100000;

std::vector<ChunkTableRow> read_chunk_table(VaultReader& r) {
  std::vector<ChunkTableRow> rows;
  if (r.chunk_table_offset == 0) return rows;
  require_offset(r, r.chunk_table_offset, "Chunk table");
  FileReader& in = *r.source;
  in.seek(r.chunk_table_offset);
  SectionTag tag;
  in.read_exact(tag.data(), tag.size());
  if (tag != kTagChunkTable) return rows;  // damaged tag: chunks are found by scanning
  uint32_t count = read_u32(in);
  require_bytes(r, in.position(), uint64_t(count) * kChunkTableRowSize);
  // A sparse file passes the size check at no cost: the rows grow as they
  // are read, not from the declared count.
  rows.reserve(std::min(count, kMaxReservedRows));
  for (uint32_t i = 0; i < count; ++i) rows.push_back(read_chunk_table_row(in));
  return rows;
}

// Reads from a File at an offset with pread, so any thread may use it.
class PreadStream final : public InputStream {
 public:
  PreadStream(const File& f, uint64_t pos) : f_(f), pos_(pos) {}
  size_t read_some(void* p, size_t n) override {
    size_t r = f_.pread_some(p, n, pos_);
    pos_ += r;
    return r;
  }

 private:
  const File& f_;
  uint64_t pos_;
};

// Offset of record `index`, found by walking the records from the first.
uint64_t scan_to(VaultReader& r, uint32_t index) {
  if (index >= r.chunk_count)
    throw ArchiveError::invalid_format("Requested chunk index " + std::to_string(index) +
                                       " exceeds total chunk count " + std::to_string(r.chunk_count));
  FileReader& in = *r.source;
  if (r.scanned.empty()) r.scanned.push_back(r.encrypted() ? kFirstChunkOffsetEncrypted : kFirstChunkOffsetPlain);
  while (r.scanned.size() <= index) {
    uint64_t pos = r.scanned.back();
    in.seek(pos);
    ChunkHeader h = read_chunk_header(in);
    pos += kChunkHeaderSize + h.stored_len;
    require_bytes(r, pos, 0);
    if (r.has_parity) {
      in.seek(pos);
      SectionTag tag;
      in.read_exact(tag.data(), tag.size());
      if (tag != kTagEcc) throw ArchiveError::invalid_format("Expected ECC parity magic");
      read_ecc_params(in);
      uint32_t shards = read_u32(in);
      pos = in.position();
      for (uint32_t s = 0; s < shards; ++s) {
        uint32_t len = read_u32(in);
        pos = in.position() + len;
        require_bytes(r, pos, 0);
        in.seek(pos);
      }
    }
    r.scanned.push_back(pos);
  }
  return r.scanned[index];
}

// Tries every set of `e` data shards as lost, in lexicographic order.
bool try_recovery(const RawChunk& raw, const EccBlock& ecc, const VaultKey* key, std::vector<uint8_t>& out) {
  const auto level = static_cast<EccLevel>(uint8_t(ecc.params->level));
  const size_t parity = ecc_parity_shard_count(level);
  const uint32_t stored_len = raw.header.stored_len;
  const EccShards data =
      ecc_data_shards(std::span(raw.payload.data(), std::min<size_t>(stored_len, raw.payload.size())));
  const size_t slots_used = std::min<size_t>(kEccMaxShards, kEccDataShards + ecc.shards.size());
  std::vector<uint8_t> candidate;

  auto attempt = [&](const std::array<bool, kEccDataShards>& lost) {
    if (stored_len == 0) {
      candidate.clear();
    } else {
      std::array<EccShardSlot, kEccMaxShards> slots{};
      for (size_t i = 0; i < kEccDataShards; ++i)
        if (!lost[i]) slots[i] = std::span<const uint8_t>(data[i]);
      for (size_t j = 0; kEccDataShards + j < slots_used; ++j)
        slots[kEccDataShards + j] = std::span<const uint8_t>(ecc.shards[j]);
      try {
        candidate = ecc_rebuild_payload(std::span(slots.data(), slots_used), level, stored_len);
      } catch (const EccError&) {
        return false;
      } catch (const ArchiveError&) {
        return false;
      }
      if (candidate.size() < stored_len) return false;
      candidate.resize(stored_len);
    }
    try {
      decode_chunk_payload(candidate, key, raw.header.original_len, raw.header.codec, out);
    } catch (const ArchiveError&) {
      return false;
    }
    return blake3(out) == raw.header.hash;
  };

  for (size_t e = 1; e <= parity; ++e) {
    // Combination c[0] < c[1] < ... < c[e-1] over 0..7, lexicographic.
    std::array<size_t, kEccDataShards> c{};
    for (size_t i = 0; i < e; ++i) c[i] = i;
    for (;;) {
      std::array<bool, kEccDataShards> lost{};
      for (size_t i = 0; i < e; ++i) lost[c[i]] = true;
      if (attempt(lost)) return true;
      if (stored_len == 0) return false;  // every attempt decodes the same empty payload
      size_t i = e;
      while (i > 0 && c[i - 1] == kEccDataShards - e + (i - 1)) --i;
      if (i == 0) break;
      ++c[i - 1];
      for (size_t k = i; k < e; ++k) c[k] = c[k - 1] + 1;
    }
  }
  return false;
}

}  // namespace

VaultReader open_vault(FileReader& source, std::optional<std::string_view> password) {
  VaultReader r;
  r.source = &source;
  r.file_size = source.size();
  source.seek(0);
  VaultHeader h = read_vault_header(source);
  r.flags = h.flags;
  r.chunk_count = h.chunk_count;
  r.index_offset = h.index_offset;
  r.metadata_offset = h.metadata_offset;
  r.chunk_table_offset = h.chunk_table_offset;
  r.has_parity = (h.flags & VAULT_FLAG_ECC) != 0;

  if (h.flags & VAULT_FLAG_ENCRYPTED) {
    r.kdf = read_kdf_params(source);
    if (!password) throw ArchiveError::password_required();
    try {
      r.key = derive_vault_key(*password, *r.kdf);
    } catch (const CryptoError& e) {
      throw from_crypto_error(e);
    }
  }

  r.chunk_table = read_chunk_table(r);

  require_offset(r, r.index_offset, "Index");
  source.seek(r.index_offset);
  if (r.encrypted()) {
    Nonce nonce;
    source.read_exact(nonce.data(), nonce.size());
    const uint64_t p = r.index_offset + kNonceSize;
    if (r.metadata_offset < p) throw ArchiveError::invalid_format("Invalid metadata offset before index position");
    const uint64_t n = r.metadata_offset - p;
    if (n > kMaxEncryptedIndex) throw ArchiveError::invalid_format("Encrypted index length exceeds 128MB limit");
    require_offset(r, r.metadata_offset, "Metadata");
    std::vector<uint8_t> sealed(n);
    source.read_exact(sealed.data(), n);
    std::vector<uint8_t> block;
    try {
      block = open(*r.key, nonce, sealed);
    } catch (const CryptoError&) {
      throw ArchiveError::incorrect_password();
    }
    r.entries = read_vault_index(block);
    secure_wipe(block.data(), block.size());
  } else {
    r.entries = read_vault_index(source);
  }
  // Copied only once the open has succeeded: a failed open leaves no copy of
  // the password behind for the caller to wipe.
  if (password) r.password = std::string(*password);
  return r;
}

namespace {

// Records up to this size are read with their header in one call.
constexpr uint32_t kOneReadRecord = 65536;

void check_record_lengths(const ChunkHeader& h) {
  if (h.stored_len > kMaxChunkLen)
    throw ArchiveError::invalid_format("Chunk size " + std::to_string(h.stored_len) + " exceeds 32MB limit");
  if (h.original_len > kMaxChunkLen)
    throw ArchiveError::invalid_format("Decompressed chunk size " + std::to_string(h.original_len) +
                                       " exceeds 32MB limit");
}

// Where the record's parity lies, when the vault has any.
void finish_record(const VaultReader& r, RawChunk& raw, const File& file, uint64_t pos) {
  raw.parity_file = nullptr;
  raw.check_parity = false;
  raw.rebuilt = nullptr;
  if (r.has_parity) {
    raw.parity_file = &file;
    raw.parity_offset = pos + kChunkHeaderSize + raw.header.stored_len;
    raw.check_parity = r.verify_parity;
    raw.rebuilt = r.rebuilt.get();
  }
}

}  // namespace

RawChunk load_chunk(VaultReader& r, uint32_t index) {
  RawChunk raw;
  load_chunk(r, index, raw);
  return raw;
}

void load_chunk(VaultReader& r, uint32_t index, RawChunk& raw) {
  uint64_t pos;
  if (index < r.chunk_table.size() && r.chunk_table[index].offset != 0) {
    pos = r.chunk_table[index].offset;
  } else {
    std::lock_guard g(*r.scan_lock);
    pos = scan_to(r, index);
  }
  const File& file = r.source->file();
  raw.index = index;
  // A small record whose length the table gives is read in one piece: with
  // many small files the second read would cost more than the copy.
  if (index < r.chunk_table.size() && r.chunk_table[index].stored_len <= kOneReadRecord && pos <= r.file_size &&
      kChunkHeaderSize + r.chunk_table[index].stored_len <= r.file_size - pos) {
    const uint32_t len = r.chunk_table[index].stored_len;
    raw.payload.resize(kChunkHeaderSize + len);
    if (file.pread_some(raw.payload.data(), raw.payload.size(), pos) == raw.payload.size()) {
      MemoryReader head_in(std::span<const uint8_t>(raw.payload.data(), kChunkHeaderSize));
      raw.header = read_chunk_header(head_in);
      if (raw.header.stored_len == len) {
        check_record_lengths(raw.header);
        raw.payload.erase(raw.payload.begin(), raw.payload.begin() + kChunkHeaderSize);
        finish_record(r, raw, file, pos);
        return;
      }
    }
  }
  // The header in one read, then the payload in one more.
  uint8_t head[kChunkHeaderSize];
  PreadStream in(file, pos);
  // A header cut short fails where the fields run out, as a streamed read would.
  const size_t got = in.read_full(head, sizeof head);
  MemoryReader head_in(std::span<const uint8_t>(head, got));
  raw.header = read_chunk_header(head_in);
  check_record_lengths(raw.header);
  require_bytes(r, pos + kChunkHeaderSize, raw.header.stored_len);
  raw.payload.resize(raw.header.stored_len);
  in.read_exact(raw.payload.data(), raw.payload.size());
  finish_record(r, raw, file, pos);
}

EccBlock load_parity(const RawChunk& raw) {
  EccBlock block;
  if (!raw.parity_file) return block;
  PreadStream in(*raw.parity_file, raw.parity_offset);
  SectionTag tag;
  if (in.read_full(tag.data(), tag.size()) != tag.size() || tag != kTagEcc) return block;
  const std::string chunk = std::to_string(raw.index);
  EccParams params = read_ecc_params(in);
  const size_t want = ecc_parity_shard_count(params.level);
  const uint32_t count = read_u32(in);
  if (want == 0 || count != want)
    throw ArchiveError::invalid_format("Parity block of chunk " + chunk + " holds " + std::to_string(count) +
                                       " shards where its level implies " + std::to_string(want));
  const uint64_t len = ecc_shard_len(raw.header.stored_len);
  block.shards.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t got = read_u32(in);
    if (got != len)
      throw ArchiveError::invalid_format("Parity shard of chunk " + chunk + " is " + std::to_string(got) +
                                         " bytes where its payload implies " + std::to_string(len));
    std::vector<uint8_t>& shard = block.shards.emplace_back(len);
    in.read_exact(shard.data(), shard.size());
  }
  block.params = params;
  return block;
}

void decode_chunk_payload(std::span<const uint8_t> payload, const VaultKey* key, uint32_t original_len, Codec codec,
                          std::vector<uint8_t>& out) {
  std::vector<uint8_t> plain;
  if (key) {
    if (payload.size() < kNonceSize) throw ArchiveError::invalid_format("Encrypted chunk too short");
    try {
      open_envelope(*key, payload, plain);
    } catch (const CryptoError& e) {
      throw from_crypto_error(e);
    }
    payload = plain;
  }
  try {
    decompress_chunk(payload, original_len, codec, out);
  } catch (const ArchiveError& e) {
    throw ArchiveError::compression(e.text());
  }
}

namespace {

// Re-encodes the parity of a payload that verified and compares it with the
// stored one. Damage there fails no file, whose data is whole: it is noted
// for the test to warn of, with no reader of its own to tell it to.
void check_stored_parity(const RawChunk& raw) {
  bool damaged = false;
  try {
    const EccBlock block = load_parity(raw);
    if (!block.params) return;  // no parity block: nothing stored to check
    damaged = ecc_encode_parity(raw.payload, block.params->level) != block.shards;
  } catch (const ArchiveError&) {
    damaged = true;  // a parity block that does not fit its chunk
  }
  if (!damaged) return;
  if (!raw.rebuilt)
    throw ArchiveError::ecc("Parity of chunk " + std::to_string(raw.index) + " does not match its data");
  std::lock_guard l(raw.rebuilt->lock);
  raw.rebuilt->parity_damaged.insert(raw.index);
}

}  // namespace

void decode_chunk(const RawChunk& raw, const VaultKey* key, bool has_parity, std::vector<uint8_t>& out) {
  if (key && raw.payload.size() < kNonceSize) throw ArchiveError::invalid_format("Encrypted chunk too short");
  ArchiveError failure = ArchiveError::corrupted_data();
  bool verified = false;
  try {
    decode_chunk_payload(raw.payload, key, raw.header.original_len, raw.header.codec, out);
    verified = blake3(out) == raw.header.hash;
    if (!verified) failure = ArchiveError::hash_mismatch();
  } catch (const ArchiveError&) {
    // A failed open or decompression: the payload is damaged.
  }
  if (verified) {
    if (raw.check_parity) check_stored_parity(raw);
    return;
  }
  if (!has_parity) throw failure;
  EccBlock ecc;
  try {
    ecc = load_parity(raw);
  } catch (const ArchiveError&) {
    throw failure;  // parity that does not fit its chunk cannot repair it
  }
  if (!ecc.params || ecc.shards.empty()) throw failure;
  if (try_recovery(raw, ecc, key, out)) {
    if (raw.rebuilt) {
      std::lock_guard l(raw.rebuilt->lock);
      raw.rebuilt->chunks.insert(raw.index);
    }
    return;
  }
  throw ArchiveError::hash_mismatch();
}

std::vector<uint8_t> read_vault_chunk(VaultReader& r, uint32_t index) {
  RawChunk raw = load_chunk(r, index);
  std::vector<uint8_t> out;
  decode_chunk(raw, r.key ? &*r.key : nullptr, r.has_parity, out);
  return out;
}

std::optional<SalvagedChunk> salvage_chunk(VaultReader& r, uint32_t index, std::optional<uint64_t> range,
                                           std::vector<uint8_t>& out) {
  out.clear();
  RawChunk raw;
  bool loaded = false;
  try {
    load_chunk(r, index, raw);
    loaded = true;
  } catch (const ArchiveError& e) {
    if (e.io_error() && e.io_error()->os_error() != 0) throw;  // the disk, not the vault
  }
  uint64_t length;
  if (range) {
    length = *range;
  } else if (loaded) {
    length = raw.header.original_len;
  } else if (index < r.chunk_table.size()) {
    length = r.chunk_table[index].original_len;
  } else {
    return std::nullopt;
  }
  if (length > kMaxChunkLen) return std::nullopt;
  if (loaded && raw.header.original_len == length) {
    try {
      // Opening checks the tag first: a payload that fails it gives nothing.
      decode_chunk_payload(raw.payload, r.key ? &*r.key : nullptr, raw.header.original_len, raw.header.codec, out);
      if (out.size() == length) return SalvagedChunk{true, length};
    } catch (const ArchiveError&) {
    }
  }
  out.clear();
  return SalvagedChunk{false, length};
}

// Chunks below this size are decoded on the reading thread: handing one
// over costs about what decoding this much does.
constexpr uint32_t kInlineDecode = 32 * 1024;

// Bytes of chunks read ahead of their delivery (stored and decoded), over
// every stream of the process: many files extracted at once share it, so
// memory stays bounded whatever the number of streams and the chunk size.
// Each stream may always hold the chunk it delivers next.
constexpr uint64_t kAheadBudget = 384u << 20;
std::atomic<uint64_t> g_ahead_bytes{0};

void stream_chunks(VaultReader& r, std::span<const uint32_t> indices, const ChunkDelivery& deliver) {
  // What a decoding job shares with the stream; jobs hold it, so one that
  // runs after the stream has ended finds its slot claimed and touches
  // nothing else.
  struct Sync {
    std::mutex lock;
    std::condition_variable ready;
    size_t running = 0;  // jobs decoding now
  };
  struct Slot {
    RawChunk raw;
    std::vector<uint8_t> data;
    std::exception_ptr error;
    uint64_t charged = 0;  // to g_ahead_bytes
    bool repeat = false;
    bool done = false;                 // guarded by Sync::lock
    std::atomic<bool> claimed{false};  // a thread has started decoding it
  };
  const size_t n = indices.size();
  Crew& crew = Crew::shared();
  // With no crew to hand work to, decoding runs on this thread.
  const bool decode_here = crew.threads() == 0;
  const size_t ahead = std::clamp<size_t>(crew.concurrency() * 2, 2, 32);
  const VaultKey* key = r.key ? &*r.key : nullptr;
  const bool parity = r.has_parity;
  auto sync = std::make_shared<Sync>();

  auto decode = [key, parity](Slot& s) {
    try {
      decode_chunk(s.raw, key, parity, s.data);
    } catch (...) {
      s.error = std::current_exception();
    }
    s.raw.payload = {};
  };
  // The window gives back its charge however the stream ends, and waits
  // for the jobs still decoding its slots; the ones not started yet are
  // claimed first, so they will find nothing to do.
  struct Window : std::deque<std::shared_ptr<Slot>> {
    std::shared_ptr<Sync> sync;
    ~Window() {
      for (auto& s : *this) {
        s->claimed.exchange(true);
        g_ahead_bytes.fetch_sub(s->charged, std::memory_order_relaxed);
      }
      std::unique_lock l(sync->lock);
      sync->ready.wait(l, [&] { return sync->running == 0; });
    }
  } window;
  window.sync = sync;
  size_t loaded = 0;

  auto load_next = [&] {
    auto s = std::make_shared<Slot>();
    Slot* p = s.get();
    const uint32_t idx = indices[loaded];
    bool queued = false;
    if (loaded > 0 && indices[loaded - 1] == idx) {
      p->repeat = true;
    } else {
      try {
        load_chunk(r, idx, p->raw);
        p->charged = uint64_t(p->raw.header.stored_len) + p->raw.header.original_len;
        g_ahead_bytes.fetch_add(p->charged, std::memory_order_relaxed);
        // Small chunks decode faster than a hand-over takes.
        if (decode_here || p->raw.header.original_len < kInlineDecode) {
          decode(*p);
        } else {
          queued = true;
          // Ahead of queued files: this stream will need it soon.
          crew.run(
              [s, sync, decode] {
                // Counted before claiming, so the stream's end either sees this
                // job running or has claimed the slot before it looks.
                {
                  std::lock_guard g(sync->lock);
                  ++sync->running;
                }
                if (s->claimed.exchange(true)) {  // the reading thread took it
                  std::lock_guard g(sync->lock);
                  --sync->running;
                  sync->ready.notify_all();
                  return;
                }
                decode(*s);
                std::lock_guard g(sync->lock);
                s->done = true;
                --sync->running;
                sync->ready.notify_all();
              },
              true);
        }
      } catch (...) {
        p->error = std::current_exception();
      }
    }
    if (!queued) {
      p->done = true;
      p->claimed = true;
    }
    window.push_back(std::move(s));
    ++loaded;
  };

  std::vector<uint8_t> last;
  std::exception_ptr last_error;
  for (size_t i = 0; i < n; ++i) {
    while (loaded < n && loaded < i + ahead &&
           (loaded == i || g_ahead_bytes.load(std::memory_order_relaxed) < kAheadBudget))
      load_next();
    Slot& s = *window.front();
    // A chunk no crew thread has started yet is decoded here rather than
    // waited for.
    if (!s.claimed.exchange(true)) {
      decode(s);
      std::lock_guard g(sync->lock);
      s.done = true;
    }
    {
      std::unique_lock l(sync->lock);
      sync->ready.wait(l, [&] { return s.done; });
    }
    if (!s.repeat) {
      last.swap(s.data);
      last_error = s.error;
    }
    g_ahead_bytes.fetch_sub(s.charged, std::memory_order_relaxed);
    s.charged = 0;
    window.pop_front();
    if (!deliver(i, last, last_error)) break;
  }
}

void read_vault_file(VaultReader& r, const IndexEntry& entry, const ChunkSink& sink) {
  std::vector<uint32_t> indices;
  indices.reserve(entry.chunk_refs.size());
  for (const ChunkRef& ref : entry.chunk_refs) indices.push_back(ref.chunk_index);
  Blake3Hasher whole;
  stream_chunks(r, indices, [&](size_t, std::span<const uint8_t> data, std::exception_ptr err) {
    if (err) std::rethrow_exception(err);
    whole.update(data);
    if (sink) sink(data);
    return true;
  });
  if (whole.finalize() != entry.hash) throw ArchiveError::hash_mismatch();
}

}  // namespace morvane::vault
