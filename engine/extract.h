// Extracting a vault into a folder.
//
// Every file is verified against its BLAKE3 digest while it is written,
// chunk by chunk; damaged chunks are rebuilt from parity where the vault has
// it; a file that stays damaged is reported and the next one is extracted.
//
// Safety: entry names go through sanitize_entry_path; folders are opened one
// component at a time without following symbolic links, so nothing is ever
// written outside the chosen folder, and an existing link in the way is an
// error, never followed. Each file is written unnamed (or under a unique
// temporary name) beside its target and named only when complete: a
// verified file replaces what was there; a cancelled one is dropped; a
// damaged one never takes its own name: what was read of it is kept beside
// as "{name}.damaged", so nothing recoverable is lost and nothing damaged
// passes for good. A chunk that cannot be had intact does not end its file:
// its range holds what can honestly be had of it (see salvage_chunk), so
// the chunks after it are kept too, each at its own offset.
//
// Threads: the calling thread names the entries in order, reports progress
// and helps the engine's crew (see crew.h), which writes the files many at
// once, each file's chunks in order, a large file's decoded ahead on every
// core. The cancel flag is read before every entry and every chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/name_plan.h"
#include "base/output.h"
#include "engine/reader.h"
#include "engine/writer_state.h"

namespace morvane::vault {

using base::ReportedNames;

using base::ExistingFilePolicy;
using base::OutputFolder;

struct ExtractResult {
  uint64_t total = 0;      // entries after the selection, skipped ones included
  uint64_t succeeded = 0;  // files written and verified
  uint64_t failed = 0;     // == damaged_files.size()
  uint64_t kept = 0;       // verified files whose target the existing-file policy kept as it was
  // "{path} (File create error: {})", "{path} (Damage: {})" (a write failure
  // as "Disk write error: {}" inside it), "{path} (Checksum mismatch)".
  std::vector<std::string> damaged_files;
  // Damaged files whose bytes read so far were kept beside their name,
  // "{path} ({why}) -> {rel}", apart from `failed`; the count and the first few.
  ReportedNames damaged;
  // Entries written under another name than their own (refused by the
  // sanitizer, or cleaned to a name an earlier entry took): "{path} -> {rel}";
  // the count and the first few.
  ReportedNames renamed;
  // Set when no file succeeded and some failed or were damaged: what the
  // run ends with (see extract_vault's throws). Only the window program's
  // variant returns it; the others throw it.
  std::exception_ptr nothing_extracted;
};

// Opens the vault at `vault_path` and extracts the selected entries (all when
// `selection` is empty) into `out_dir`, created with its parents. A selection
// item selects the entry of that path and everything below it ("\" and "/"
// alike, trailing separators ignored, exact case).
// Progress: "Extracting {} ({}/{} chunks)..." up to 99, then 100 with
// "Recovery complete: {}/{} files salvaged." or "Extraction complete! All
// files verified.".
// Throws:
//  - std::runtime_error "Failed to open archive: {}" (nesting the ArchiveError)
//    when the file cannot be opened;
//  - the ArchiveError of open_vault (IncorrectPassword, PasswordRequired...);
//  - Io when a folder cannot be created, and Io (Interrupted) "Extraction
//    cancelled by user" on cancel;
//  - when no file succeeded and some failed or were damaged: the first I/O error if every
//    failure was one of creating or writing files (a full, read-only or
//    missing destination), else CorruptedData.
// `existing` settles files that were there before (see OutputFolder).
ExtractResult extract_vault(const std::filesystem::path& vault_path, const std::filesystem::path& out_dir,
                            std::optional<std::string_view> password, std::span<const std::string> selection,
                            const std::atomic<bool>& cancel, const ProgressFn& progress = {},
                            const ExistingFilePolicy& existing = {});

// The console's variant over a reader it opened itself: every entry, the
// cancel flag in reader.cancel, no progress. Throws as above, and also
// CorruptedData when the vault has entries and none was extracted (every
// one skipped by the sanitizer included). Returns the result, so the caller
// can name the files that failed when others succeeded.
ExtractResult extract_opened_vault(VaultReader& reader, const std::filesystem::path& out_dir);
ExtractResult extract_opened_vault(VaultReader& reader, OutputFolder& out);

// The window program's variant over a reader and an output folder it set up
// (the existing-file policy on `out`): the entries `selected` keeps (all
// when it is empty), the cancel flag in reader.cancel, progress and the
// throws as extract_vault, except that a run in which no file succeeded
// returns, its error in `nothing_extracted`, so the files kept as damaged
// can still be named.
ExtractResult extract_opened_vault(VaultReader& reader, OutputFolder& out,
                                   const std::function<bool(std::string_view path)>& selected,
                                   const ProgressFn& progress);

// Whether `entry_path` is selected by `item` (the rule described above).
bool selection_matches(std::string_view entry_path, std::string_view item);

// A set of selection items, matched by the same rule in time linear in the
// entry path's length, whatever the number of items.
class EntrySelection {
 public:
  explicit EntrySelection(std::span<const std::string> items);
  // True for every entry when there are no items.
  bool all() const { return items_.empty(); }
  bool contains(std::string_view entry_path) const;

 private:
  std::unordered_set<std::string> items_;
};

}  // namespace morvane::vault
