// The window program's archive reading: format names, listing, the
// extraction dispatcher and the engine behind the extract command.
//
// Every format, the vault included, is read by its reader in formats/
// through the shared loops (formats/loops.h), as the console program reads
// it; the vault's reader runs the engine's parallel extraction behind them.
// Other commands build on these: converting extracts with
// run_extraction, a preview or a drag of entries with dispatch_extract.
//
// Safety: entry names go through the shared name plan (sanitized, never
// outside the output folder, never replacing a file another entry wrote);
// every file is written under a temporary name and renamed when complete,
// so a failed, cancelled or oversized entry never replaces an existing file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/bridge/options.h"
#include "base/name_plan.h"
#include "base/output.h"

namespace morvane::app {

// One listed entry. `chunks`: the vault's chunk references of the entry;
// 1 for the kinds that are read as whole items (ISO 9660, disk images, CAB,
// ar and deb), 0 for every other kind.
struct ArchiveListEntry {
  std::string path;  // as the archive stores it, not sanitized
  uint64_t size = 0;
  uint64_t chunks = 0;
};

// The answer of every extraction.
struct ExtractResult {
  uint64_t total = 0;      // files the extraction considered (after the selection)
  uint64_t succeeded = 0;  // files written
  uint64_t failed = 0;     // files not recovered (every reader goes on past damage where it can)
  // "{name} ({why})", and "{name} ({why}) -> {rel}" for a file whose check
  // failed, its bytes kept beside at {rel} ("{name}.damaged"); the first
  // ones when there are many.
  std::vector<std::string> damaged_files;
  // Link entries written as regular files holding their target's name or
  // content, and hard links left out with the entry holding their content;
  // each counted, its first names kept.
  base::ReportedNames links_saved;
  base::ReportedNames links_left_out;
  // Entries written under another name than their own, "{name} -> {rel}"
  // ({rel} below the output folder, sanitized, so it holds no '>'): the
  // count and the first few.
  base::ReportedNames renamed;
  // Files that were there before and stayed as they were (the user chose
  // to skip them), by their name below the output folder.
  base::ReportedNames kept_existing;
};

// The kind name of a file ("zip", "tar.gz", "split001"...), "unknown" when
// nothing identifies it. Never fails.
std::string detect_format_name(const std::filesystem::path& path);

// The entries of any archive the program reads, in archive order; folders
// are not rows. Throws the listing's error text ("Unsupported archive
// format: {}" for a file nothing identifies).
// A cancel (the flag set) ends it, within one data block, in the kind
// Cancelled.
std::vector<ArchiveListEntry> list_archive_entries(const std::filesystem::path& archive,
                                                   const std::optional<std::string>& password,
                                                   const std::atomic<bool>* cancel = nullptr);
// The same rows handed over one at a time, none kept: what a listing of
// millions of entries costs is then what its receiver keeps. The name is
// valid during the call only.
using ListRow = std::function<void(std::string_view path, uint64_t size, uint64_t chunks)>;
void for_each_archive_entry(const std::filesystem::path& archive, const std::optional<std::string>& password,
                            const ListRow& row, const std::atomic<bool>* cancel = nullptr);

// The selection rule: `name` ('\' read as '/') is selected when it equals an
// item (its '\' read as '/', trailing '/' removed) or lies below it. An
// empty list selects nothing.
bool entry_is_selected(std::string_view name, std::span<const std::string> selected);

// The most bytes one extracted file may take.
inline constexpr uint64_t kWriteCap = 53'687'091'200;

struct DispatchRequest {
  AppHandle* app = nullptr;  // progress events; none for a preview or a drag
  std::optional<std::string> password;
  std::optional<std::vector<std::string>> selected;  // nothing: every entry
  const std::atomic<bool>* cancel = nullptr;         // nothing: runs to its end
  uint64_t write_cap = kWriteCap;
  // A failure names the entry it happened in ("Failed to extract {name}:
  // ..."), for callers that must not go on without it, as converting.
  bool name_failed_entry = false;
  // What becomes of a file that was there before; unset: it is replaced.
  base::ExistingFilePolicy existing;
};

// Creates `out_dir` and extracts the archive into it, by its kind. Blocking.
// Throws the error text of the first failure; files written before it stay.
ExtractResult dispatch_extract(const std::filesystem::path& archive, const std::filesystem::path& out_dir,
                               const DispatchRequest& request);

// Bytes available to this user on the file system that `folder` (which need
// not exist yet) would be on; nothing when that cannot be told.
std::optional<uint64_t> available_bytes(const std::filesystem::path& folder);

// The folder smart unpack extracts into: `out_dir` joined with the
// archive's name without its extension (and any ".tar"), sanitized like an
// entry name; `out_dir` itself when nothing usable is left ("...zip").
std::filesystem::path smart_unpack_folder(const std::filesystem::path& archive, const std::filesystem::path& out_dir);

using FreeSpaceFn = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// Fails with "Insufficient disk space on destination: ..." when `required`
// bytes do not fit in what `free_space` tells is left where `out` goes.
void require_room(uint64_t required, const std::filesystem::path& out, const FreeSpaceFn& free_space);
// The same for the `selected` entries of an archive (by the selection
// rule), before anything of them is written; nothing is checked when the
// archive cannot be listed (the extraction then names the problem). A
// cancel while it lists ends it with the listing's error.
void require_room_for_entries(const std::filesystem::path& archive, const std::optional<std::string>& password,
                              std::span<const std::string> selected, const std::filesystem::path& out,
                              const FreeSpaceFn& free_space = available_bytes,
                              const std::atomic<bool>* cancel = nullptr);

// What run_extraction takes from its surroundings; tests replace them.
struct ExtractionEnv {
  FreeSpaceFn free_space = available_bytes;
  uint64_t write_cap = kWriteCap;
};

// The extract command's engine, stopped by `cancel` (the call's own token,
// made when the call arrived): reports the start, asks before replacing a
// file that was there (options.overwrite),
// lists the archive (for smart unpack, skipped when the listing fails, and
// the free-space check, which counts the rows listed before any failure),
// runs dispatch_extract, reports the end
// and shows the completion notification. Blocking; call it off the event
// loop (the command runs it on the pool for blocking work).
ExtractResult run_extraction(AppHandle& app, const std::string& archive, const std::string& output_dir,
                             const ExtractionOptions& options, const std::atomic<bool>& cancel,
                             const ExtractionEnv& env = {});

}  // namespace morvane::app
