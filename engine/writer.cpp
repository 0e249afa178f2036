/*
 * Writes one vault front to back: a provisional header, chunk records while the inputs are read,
 * then the tables, and the header again. begin_vault must come first, because it sets the owner
 * thread and the output pointer that write_vault checks. Workers leave each file's entry or error
 * in a slot, and the pipeline's last stage moves these in input order to st.entries and the error
 * list. write_vault builds the index from those entries.
 */
#include "engine/writer.h"

#include <sys/stat.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/io.h"
#include "engine/chunk_store.h"

namespace morvane::vault {

using base::ArchiveError;
using base::AtomicFile;
using base::File;
using base::FileWriter;
using base::IoKind;
using base::secure_wipe;
using base::stop_if_cancelled;
using base::throw_errno;

namespace {

// An encrypted index envelope is refused by readers beyond this ciphertext.
constexpr uint64_t kMaxSealedIndex = 134217728;

// Runs the callback on the calling thread, so only the thread that runs the write may call it; an
// unset callback is skipped.
void report(WriterState& st, uint32_t percent, const std::string& text) {
  if (st.progress) st.progress(percent, text);
}

ArchiveError path_too_long(const std::string& path) {
  return ArchiveError::io(IoKind::InvalidInput, "Entry path too long for index: " + path);
}

uint64_t mtime_ns_of(const struct stat& s) {
  // A time before 1970 becomes 0, since the cast to unsigned would turn it into a huge value. 1 s
  // and 5 ns give 1000000005.
  if (s.st_mtim.tv_sec < 0) return 0;
  return uint64_t(s.st_mtim.tv_sec) * 1000000000u + uint64_t(s.st_mtim.tv_nsec);
}

// One input: open, read its metadata from the open file, chunk it.
IndexEntry add_file(const InputItem& item, WriterState& st) {
  // Checked before the file is opened, so a refused name leaves no chunks in the vault.
  if (item.name.size() > kMaxIndexPathLen) throw path_too_long(item.name);
  File f = File::open_read(item.source);
  struct stat s;
  // Asks the descriptor, not the path, so the metadata belongs to the file that is read even if
  // the path is replaced meanwhile.
  if (::fstat(f.fd(), &s) != 0) throw_errno("Failed to read metadata of " + item.source.string());
  // A FIFO or device put in a walked file's place would block or never end.
  if (!S_ISREG(s.st_mode)) throw ArchiveError::invalid_format("Not a file: " + item.source.string());
  IndexEntry e;
  e.path = item.name;
  e.size = uint64_t(s.st_size);
  e.mtime_ns = mtime_ns_of(s);
  // The same mode for every entry, octal 0644, whatever the source's permissions are.
  e.mode = 420;
  ChunkedFile c = chunk_file_data(std::move(f), st);
  e.chunk_refs = std::move(c.chunk_refs);
  e.hash = c.hash;
  return e;
}

}  // namespace

void start_key_derivation(WriterState& st) {
  // A second call must not draw new parameters: begin_vault writes st.kdf to the file, and it has
  // to match the key already being derived.
  if (!st.encrypting() || st.key.valid()) return;
  st.kdf = new_kdf_params();
  // The thread works on a copy of its own, so the caller may wipe its
  // password at any time; the copy is wiped as soon as the key is made.
  st.key = std::async(std::launch::async, [password = *st.password, kdf = st.kdf]() mutable {
             struct Wipe {
               std::string& s;
               // Runs on return and on a throw alike, so a failed derivation wipes the copy too.
               ~Wipe() { secure_wipe(s.data(), s.size()); }
             } wipe{password};
             return derive_vault_key(password, kdf);
           }).share();
}

void begin_vault(WriterState& st, FileWriter& out) {
  stop_if_cancelled(st.cancel);
  check_chunk_target(st.options.chunk_target);
  if (st.options.ecc_level != EccLevel::None && ecc_parity_shard_count(st.options.ecc_level) == 0)
    throw from_ecc_error(EccError::invalid_parameters("Unknown ECC level"));
  st.owner = std::this_thread::get_id();
  const uint32_t flags =
      (st.encrypting() ? VAULT_FLAG_ENCRYPTED : 0) | (st.options.ecc_level != EccLevel::None ? VAULT_FLAG_ECC : 0);
  // Counts and offsets are still unknown and stay 0 until write_vault overwrites this header in
  // place.
  write_vault_header(VaultHeader{flags, 0, 0, 0, 0}, out);
  if (st.encrypting()) {
    report(st, 50, "Deriving encryption key with Argon2id...");
    start_key_derivation(st);
    // Needs only the parameters, which are set before the thread starts, so the key may still be
    // in the making here.
    write_kdf_params(st.kdf, out);
  }
  {
    std::lock_guard g(st.chunks.lock);
    st.chunks.out = &out;
  }
  stop_if_cancelled(st.cancel);
}

void process_files_parallel(std::span<const InputItem> items, WriterState& st, std::vector<ArchiveError>& errors) {
  process_files_parallel(
      items.size(), [items](size_t i) { return items[i]; }, st, errors);
}

void process_files_parallel(size_t n, const InputAt& item_at, WriterState& st, std::vector<ArchiveError>& errors) {
  // Sizes first, for a progress measure in bytes (the walk's where the
  // caller has them); the entry takes its size from the open file.
  st.bytes_total = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n), uint64_t(0),
      [&](const tbb::blocked_range<size_t>& r, uint64_t sum) {
        // An input that cannot be examined or is not a regular file adds 0 here; add_file reports
        // its error later.
        for (size_t i = r.begin(); i < r.end(); ++i) {
          const InputItem item = item_at(i);
          struct stat s;
          if (item.size)
            sum += *item.size;
          else if (::stat(item.source.c_str(), &s) == 0 && S_ISREG(s.st_mode))
            sum += uint64_t(s.st_size);
        }
        return sum;
      },
      std::plus<>());
  st.files_total = uint32_t(n);
  st.files_done = 0;
  st.bytes_done = 0;
  st.last_percent = 0;
  // Comes before the return for no inputs, so an empty vault reports this stage too.
  report(st, 55, "Writing archive package (0/" + std::to_string(n) + " files)...");
  if (n == 0) return;

  // Files are taken in order and finished ones stored in order; at most
  // `window` are between the two, so a large file holds back only that many
  // small ones after it, each waiting as one entry.
  struct Slot {
    std::optional<IndexEntry> entry;
    std::optional<ArchiveError> error;
  };
  // Unfinished indices form one run of at most `window`, so no two share a slot. With 10000 files,
  // 0 and 4096 both map to slot 0, but 4096 is not taken until 0 has been stored. n is not 0 here,
  // so the modulo is defined.
  const size_t window = std::min<size_t>(n, 4096);
  std::vector<Slot> slots(window);
  size_t next = 0;
  tbb::parallel_pipeline(
      window, tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> size_t {
                // Stopping only ends the intake; files already taken still pass through the later
                // stages. The stage is serial, so `next` needs no atomic.
                if (next == n || st.cancelled() || st.failed.load(std::memory_order_acquire)) {
                  fc.stop();
                  return 0;
                }
                return next++;
              }) & tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel, [&](size_t i) {
                Slot& slot = slots[i % window];
                try {
                  slot.entry = add_file(item_at(i), st);
                } catch (const ArchiveError& e) {
                  slot.error = e;
                } catch (const std::bad_alloc&) {
                  slot.error = ArchiveError::io(IoKind::Other, "Out of memory chunking " + item_at(i).source.string());
                }
                // Counts failed files too; it is only a progress figure, so relaxed order is
                // enough.
                st.files_done.fetch_add(1, std::memory_order_relaxed);
                return i;
              }) & tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t i) {
                Slot& slot = slots[i % window];
                if (slot.entry) st.entries.add(*slot.entry);
                if (slot.error) errors.push_back(std::move(*slot.error));
                // The slot serves file i + window next; an error left in it would be reported
                // again for that file.
                slot.entry.reset();
                slot.error.reset();
              }));
  if (st.failed.load(std::memory_order_acquire)) check_running(st);
}

void write_vault(WriterState& st, FileWriter& out) {
  check_running(st);
  // Also proves that begin_vault ran for this output, and so that an encrypted vault has a key
  // under way.
  if (st.chunks.out != &out) throw ArchiveError::io(IoKind::InvalidInput, "Vault output not started");
  std::lock_guard g(st.chunks.lock);
  const std::vector<ChunkTableRow>& rows = st.chunks.rows;
  const auto chunk_count = uint32_t(rows.size());
  const EntryStore& entries = st.entries;
  if (entries.size() > UINT32_MAX) throw ArchiveError::invalid_format("Too many entries for one vault");
  const auto highest = entries.highest_chunk();
  // The store's two maxima decide whether anything is wrong; the entries are walked only to name
  // the culprit. With no chunks stored, a reference to chunk 0 fails, as 0 >= 0.
  if (entries.longest_path() > kMaxIndexPathLen || (highest && *highest >= chunk_count)) {
    entries.for_each([&](const IndexEntry& e) {
      if (e.path.size() > kMaxIndexPathLen) throw path_too_long(e.path);
      for (const ChunkRef& r : e.chunk_refs)
        if (r.chunk_index >= chunk_count)
          throw ArchiveError::invalid_format("Entry " + e.path + " references missing chunk " +
                                             std::to_string(r.chunk_index));
    });
  }
  report(st, 96, "Writing chunk index & metadata...");

  VaultHeader h;
  h.flags =
      (st.encrypting() ? VAULT_FLAG_ENCRYPTED : 0) | (st.options.ecc_level != EccLevel::None ? VAULT_FLAG_ECC : 0);
  h.chunk_count = chunk_count;
  h.chunk_table_offset = out.position();
  write_chunk_table(rows, out);

  if (st.encrypting()) {
    // One sealed envelope: the index is built whole, within its 128 MiB cap.
    std::vector<uint8_t> index;
    write_vault_index(st.entries, index);
    // The limit applies to the ciphertext, so the tag counts towards it.
    if (index.size() + kTagSize > kMaxSealedIndex)
      throw ArchiveError::invalid_format("Index of " + std::to_string(index.size()) +
                                         " bytes is too large for an encrypted vault (limit 128MB)");
    try {
      std::vector<uint8_t> env;
      seal_envelope(*st.sealing_key(), index, env);
      index = std::move(env);
    } catch (const CryptoError& e) {
      throw from_crypto_error(e);
    }
    h.index_offset = out.position();
    out.write(index.data(), index.size());
  } else {
    h.index_offset = out.position();
    write_vault_index(st.entries, out);
  }
  h.metadata_offset = out.position();
  write_meta_block(out);
  const uint64_t end = out.position();

  // Set only once all else is written: an encrypted vault with parity goes from flags 3 to 7.
  h.flags |= VAULT_FLAG_FINISHED;
  out.seek(0);
  write_vault_header(h, out);
  out.flush();
  // Back to the end, so the position no longer points just behind the header.
  out.seek(end);
}

VaultWriteSummary write_vault_file(const std::filesystem::path& target, std::span<const InputItem> items,
                                   WriterState& st) {
  stop_if_cancelled(st.cancel);
  AtomicFile tmp(target);
  FileWriter out(std::move(tmp.file()), 1 << 20);
  begin_vault(st, out);
  std::vector<ArchiveError> errors;
  process_files_parallel(items, st, errors);
  // Before the per-file errors, so a cancel or output failure is thrown as itself and not as some
  // file's error.
  check_running(st);
  if (!errors.empty()) throw errors.front();
  VaultWriteSummary sum;
  st.entries.for_each([&](const IndexEntry& e) { sum.input_bytes += e.size; });
  sum.file_count = st.entries.size();
  write_vault(st, out);
  sum.chunk_count = uint32_t(st.chunks.rows.size());
  // The writer took the file from tmp; it must go back before the size is read and commit runs.
  // write_vault has already flushed the buffer.
  tmp.file() = std::move(out.file());
  sum.output_bytes = tmp.file().size();
  tmp.commit();
  return sum;
}

}  // namespace morvane::vault
