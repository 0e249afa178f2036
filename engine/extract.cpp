#include "engine/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "engine/hash.h"
#include "engine/output.h"
#include "engine/paths.h"

namespace morvane::vault {

namespace {

[[noreturn]] void throw_cancelled() {
  throw ArchiveError(IoError(IoKind::Interrupted, std::string(kExtractionCancelled)));
}

std::string errno_text(int err) { return IoError::from_errno(err).message(); }

struct PlannedEntry {
  const IndexEntry* entry;
  std::filesystem::path rel;  // sanitized, unique in this run
  std::string shown;          // rel as text
};

// The text of the system error inside an engine I/O error.
std::string os_text(const ArchiveError& e) {
  return e.io_error() && e.io_error()->os_error() ? errno_text(e.io_error()->os_error()) : e.text();
}

class Extractor {
 public:
  Extractor(VaultReader& r, OutputFolder& out, const std::atomic<bool>* cancel, ProgressFn progress)
      : r_(r), out_(out), cancel_(cancel), progress_(std::move(progress)) {}

  ExtractResult run(const std::vector<const IndexEntry*>& kept) {
    res_.total = kept.size();
    std::vector<PlannedEntry> plan;
    // Every entry gets a place of its own: one whose name is refused, or
    // whose cleaned name an earlier entry already took, is written under a
    // unique name and reported, never dropped or written over another.
    NamePlan names([this](const std::filesystem::path& rel) { return out_.exists(rel); });
    for (const IndexEntry* e : kept) {
      total_chunks_ += e->chunk_refs.size();
      auto place = names.place(e->path, false);
      if (!place) continue;
      if (place->renamed) res_.renamed.push_back(e->path + " -> " + place->rel.string());
      plan.push_back({e, place->rel, place->rel.string()});
    }
    // One stream of chunks over every planned entry, so small files decode
    // in parallel too; `owner[i]` is the planned entry of chunk i.
    std::vector<uint32_t> indices;
    std::vector<size_t> owner;
    for (size_t k = 0; k < plan.size(); ++k)
      for (const ChunkRef& ref : plan[k].entry->chunk_refs) {
        indices.push_back(ref.chunk_index);
        owner.push_back(k);
      }
    size_t next_entry = 0;  // first planned entry not yet started
    try {
      stream_chunks(r_, indices, [&](size_t i, std::span<const uint8_t> data, std::exception_ptr err) {
        while (next_entry <= owner[i]) {
          finish_current();
          start(plan[next_entry++]);
        }
        chunk(data, err);
        return true;
      });
      while (next_entry < plan.size()) {
        finish_current();
        start(plan[next_entry++]);
      }
      finish_current();
    } catch (...) {
      abandon_current();
      throw;
    }
    return std::move(res_);
  }

  bool all_failures_io() const { return archive_failures_ == 0; }
  const std::optional<ArchiveError>& first_io() const { return first_io_; }

 private:
  void check_cancel() const {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw_cancelled();
  }

  void fail(std::string line, std::optional<ArchiveError> io) {
    res_.damaged_files.push_back(std::move(line));
    res_.failed++;
    if (io) {
      if (!first_io_) first_io_ = std::move(io);
    } else {
      archive_failures_++;
    }
    cur_failed_ = true;
  }

  void start(const PlannedEntry& p) {
    check_cancel();
    cur_ = &p;
    cur_failed_ = false;
    hasher_.reset();
    // A missing parent that cannot be made stops the whole run.
    if (p.rel.has_parent_path() && p.rel.parent_path() != made_dir_) {
      out_.make_dir(p.rel.parent_path());
      made_dir_ = p.rel.parent_path();
    }
    try {
      file_.emplace(out_.create_file(p.rel));
    } catch (const ArchiveError& e) {
      fail(p.shown + " (File create error: " + os_text(e) + ")", e);
    }
  }

  void chunk(std::span<const uint8_t> data, std::exception_ptr err) {
    check_cancel();
    if (cur_failed_) return;
    if (err) {
      std::string msg;
      std::optional<ArchiveError> io;
      try {
        std::rethrow_exception(err);
      } catch (const ArchiveError& e) {
        msg = e.what();
        // An operating-system read failure of the vault is not damage.
        if (e.io_error() && e.io_error()->os_error() != 0) io = e;
      } catch (const std::exception& e) {
        msg = e.what();
      }
      fail(cur_->shown + " (Damage: " + msg + ")", std::move(io));
      close_current(false);
      return;
    }
    hasher_.update(data);
    try {
      file_->write(data);
    } catch (const ArchiveError& e) {
      fail(cur_->shown + " (Damage: Disk write error: " + os_text(e) + ")", e);
      close_current(false);
      return;
    }
    processed_++;
    if (progress_) {
      uint64_t pct = total_chunks_ ? std::min<uint64_t>(99, processed_ * 100 / total_chunks_) : 99;
      progress_(uint32_t(pct), "Extracting " + cur_->shown + " (" + std::to_string(processed_) + "/" +
                                   std::to_string(total_chunks_) + " chunks)...");
    }
  }

  void finish_current() {
    if (!cur_) return;
    if (!cur_failed_) {
      if (hasher_.finalize() != cur_->entry->hash) {
        fail(cur_->shown + " (Checksum mismatch)", std::nullopt);
        close_current(false);
      } else {
        close_current(true);
      }
    }
    cur_ = nullptr;
  }

  // Moves the temporary into place. A verified file replaces what is there;
  // an unverified one only takes a free name.
  void close_current(bool verified) {
    if (!file_) return;
    OutputFile::Finish finish;
    finish.replace = verified;
    // The index stores no real permissions (every mode is 0644), so files of
    // an encrypted vault keep the private mode of their temporary.
    finish.encrypted = r_.encrypted();
    // Times are kept to the 100 ns the vault's other platform stores.
    if (verified) finish.mtime_ns = int64_t(cur_->entry->mtime_ns / 100 * 100);
    try {
      if (file_->commit(finish) && verified) res_.succeeded++;
    } catch (const ArchiveError& e) {
      const bool write_failed = e.text().rfind("Failed to write", 0) == 0;
      fail(cur_->shown + (write_failed ? " (Damage: Disk write error: " : " (File create error: ") + os_text(e) + ")",
           e);
    }
    file_.reset();
  }

  void abandon_current() { file_.reset(); }

  VaultReader& r_;
  OutputFolder& out_;
  const std::atomic<bool>* cancel_;
  ProgressFn progress_;
  ExtractResult res_;
  uint64_t total_chunks_ = 0, processed_ = 0;
  size_t archive_failures_ = 0;
  std::optional<ArchiveError> first_io_;

  const PlannedEntry* cur_ = nullptr;
  bool cur_failed_ = false;
  Blake3Hasher hasher_;
  std::filesystem::path made_dir_;  // the last folder made, so neighbours do not make it again
  std::optional<OutputFile> file_;
};

// The end of a run where no file succeeded: blame the destination only when
// every failure was the destination's.
[[noreturn]] void throw_nothing_extracted(const Extractor& x) {
  if (x.all_failures_io() && x.first_io()) throw *x.first_io();
  throw ArchiveError::corrupted_data();
}

std::string normalize_separators(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

bool selection_matches(std::string_view entry_path, std::string_view item) {
  const std::string one(item);
  return EntrySelection(std::span(&one, 1)).contains(entry_path);
}

EntrySelection::EntrySelection(std::span<const std::string> items) {
  items_.reserve(items.size());
  for (const std::string& item : items) {
    std::string s = normalize_separators(item);
    while (!s.empty() && s.back() == '/') s.pop_back();
    items_.insert(std::move(s));
  }
}

bool EntrySelection::contains(std::string_view entry_path) const {
  if (all()) return true;
  std::string e = normalize_separators(entry_path);
  // The entry itself, then every folder above it, down to the empty prefix a
  // leading "/" leaves.
  if (items_.count(e)) return true;
  for (size_t pos = e.rfind('/'); pos != std::string::npos; pos = pos ? e.rfind('/', pos - 1) : std::string::npos) {
    e.resize(pos);
    if (items_.count(e)) return true;
  }
  return false;
}

ExtractResult extract_vault(const std::filesystem::path& vault_path, const std::filesystem::path& out_dir,
                            std::optional<std::string_view> password, std::span<const std::string> selection,
                            const std::atomic<bool>& cancel, const ProgressFn& progress) {
  File file;
  try {
    file = File::open_read(vault_path);
  } catch (const ArchiveError& e) {
    std::throw_with_nested(std::runtime_error("Failed to open archive: " + e.text()));
  }
  FileReader source(std::move(file));
  VaultReader reader = open_vault(source, password);
  reader.cancel = &cancel;
  OutputFolder out(out_dir, vault_path);

  const EntrySelection selected(selection);
  std::vector<const IndexEntry*> kept;
  for (const IndexEntry& e : reader.entries)
    if (selected.contains(e.path)) kept.push_back(&e);
  Extractor x(reader, out, &cancel, progress);
  ExtractResult res = x.run(kept);
  if (res.succeeded == 0 && res.failed > 0) throw_nothing_extracted(x);
  if (progress) {
    if (res.failed > 0)
      progress(100, "Recovery complete: " + std::to_string(res.succeeded) + "/" + std::to_string(res.total) +
                        " files salvaged.");
    else
      progress(100, "Extraction complete! All files verified.");
  }
  return res;
}

ExtractResult extract_opened_vault(VaultReader& reader, const std::filesystem::path& out_dir) {
  OutputFolder out(out_dir);
  return extract_opened_vault(reader, out);
}

ExtractResult extract_opened_vault(VaultReader& reader, OutputFolder& out) {
  std::vector<const IndexEntry*> kept;
  for (const IndexEntry& e : reader.entries) kept.push_back(&e);
  Extractor x(reader, out, reader.cancel, {});
  ExtractResult res = x.run(kept);
  if (res.succeeded == 0 && !reader.entries.empty()) throw_nothing_extracted(x);
  return res;
}

}  // namespace morvane::vault
