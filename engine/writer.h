// The vault writer: turns a set of input files into one vault file.
//
// A write runs in three steps over one WriterState (writer_state.h) and one output
// file:
//
//   begin_vault             provisional header [+ key parameters, key derived]
//   process_files_parallel  chunk records, written as they are ready
//     or chunk_file_data
//   write_vault             chunk table, index, META, final header rewrite
//
// The chunk records go to the file while the inputs are read, so memory
// holds only the chunks in flight and one table row per chunk. The output is
// not complete until write_vault returns; write_vault_file does the whole
// road through a temporary file that appears under the target name only when
// finished.
//
// Threads: the three steps are called from one thread (the "owner"), which
// also receives every progress report; the work itself runs on the
// data-parallel pool.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "engine/writer_state.h"

namespace morvane::vault {

using base::ArchiveError;
using base::FileWriter;

// One input file and the name it gets inside the vault.
struct InputItem {
  std::filesystem::path source;
  std::string name;
  // Its size as the caller's walk found it, for the progress measure (the
  // entry takes its size from the open file); read from the file when absent.
  std::optional<uint64_t> size = std::nullopt;
};

// When the state has a password and no key under way: makes the key
// parameters and starts deriving the key on a thread of its own. A caller
// that walks its inputs first calls this before the walk, so the quarter of
// a second the derivation takes is over before the first chunks need
// sealing. The password may be wiped as soon as this returns.
void start_key_derivation(WriterState& state);

// Starts the vault on `out`, a new, empty file at position 0: writes the
// header without the finished bit and, when the state has a password, the
// key parameters (starting the key's derivation unless already started;
// progress 50, "Deriving encryption key with Argon2id..."). Refuses options
// the reader could not read back (chunk target outside 1..=4 MiB). `out`
// must outlive the write.
void begin_vault(WriterState& state, FileWriter& out);

// Chunks every input on the pool, several files at once and each large file
// over every core. Per input: a failure to read its metadata or to open it,
// a name too long for the index, or a chunking failure appends one error and
// the other files go on; a success appends one entry to state.entries.
// Entries and errors come out in input order; finished entries wait for
// the earlier ones only within a bounded window, so what is held per file
// in flight does not grow with the number of inputs. Items are skipped
// silently once the cancel flag is set. Progress: 55 to 95, "Writing
// archive package ({}/{} files)...". Throws only when the output itself
// fails (that error stops every file).
void process_files_parallel(std::span<const InputItem> items, WriterState& state, std::vector<ArchiveError>& errors);
// The same over `count` inputs made on demand, so a caller need not hold
// every input's paths at once. `item_at` is called from several threads at
// once, at least once per index.
using InputAt = std::function<InputItem(size_t index)>;
void process_files_parallel(size_t count, const InputAt& item_at, WriterState& state,
                            std::vector<ArchiveError>& errors);

// Finishes the vault from state.entries: the chunk table, the index (sealed
// when encrypting), the META block, and the header rewritten with the
// finished bit and the real offsets; then flushes `out`. Progress 96,
// "Writing chunk index & metadata...". Refuses, before writing the index,
// entries the reader would refuse (a path over 4096 bytes, a reference to a
// chunk that does not exist, an encrypted index over 128 MiB). Fails with
// "Compression cancelled by user" when the cancel flag is set.
void write_vault(WriterState& state, FileWriter& out);

// The whole road for one target path: begin_vault, process_files_parallel,
// write_vault, all into a unique
// temporary file beside `target` that is synced and renamed over it only on
// success; on any failure (a per-file error included, the first one is
// thrown) or cancel no file is left under either name.
struct VaultWriteSummary {
  uint64_t input_bytes = 0;   // sum of the file sizes read
  uint64_t output_bytes = 0;  // size of the finished vault
  uint32_t chunk_count = 0;
  size_t file_count = 0;
};
VaultWriteSummary write_vault_file(const std::filesystem::path& target, std::span<const InputItem> items,
                                   WriterState& state);

}  // namespace morvane::vault
