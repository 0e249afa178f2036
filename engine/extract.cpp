#include "engine/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/crew.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/io.h"
#include "base/name_plan.h"
#include "base/output.h"
#include "base/paths.h"

namespace morvane::vault {

using base::ArchiveError;
using base::Blake3Hasher;
using base::Crew;
using base::CrewGroup;
using base::ExistingFilePolicy;
using base::File;
using base::FileReader;
using base::IoError;
using base::IoKind;
using base::kExtractionCancelled;
using base::NamePlan;
using base::OutputFile;
using base::OutputFolder;

namespace {

[[noreturn]] void throw_cancelled() {
  throw ArchiveError(IoError(IoKind::Interrupted, std::string(kExtractionCancelled)));
}

std::string errno_text(int err) { return IoError::from_errno(err).message(); }

// The text of the system error inside an engine I/O error.
std::string os_text(const ArchiveError& e) {
  return e.io_error() && e.io_error()->os_error() ? errno_text(e.io_error()->os_error()) : e.text();
}

// The stand-in for each damaged chunk of one file (see salvage_chunk),
// its length taken from the file's index wherever the index gives one.
class Salvage {
 public:
  Salvage(VaultReader& r, const IndexEntry& entry) : r_(r), entry_(entry) {}

  // Writes the stand-in for reference `i`, the file holding `written`
  // bytes so far. False when none can be had (nothing fits the limits, or
  // zeros would run past the size the index gives the file: no honest
  // place for them), when writing fails, or when the vault cannot be read
  // (then `io` holds why).
  bool stand_in(size_t i, uint64_t written, const std::function<bool(std::span<const uint8_t>)>& write) {
    const uint32_t index = entry_.chunk_refs[i].chunk_index;
    const std::optional<uint64_t> range = range_of(i);
    // A chunk repeated right after itself is salvaged once.
    if (!last_ || last_index_ != index || last_range_ != range) {
      try {
        last_ = salvage_chunk(r_, index, range, data_);
      } catch (const ArchiveError& e) {
        io = e;
        return false;
      }
      last_index_ = index;
      last_range_ = range;
    }
    if (!last_) return false;
    if (last_->decoded) return write(data_);
    if (written > entry_.size || last_->length > entry_.size - written) return false;
    static const std::vector<uint8_t> zeros(size_t(1) << 16);
    for (uint64_t left = last_->length; left > 0;) {
      const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
      if (!write(std::span(zeros.data(), n))) return false;
      left -= n;
    }
    return true;
  }

  std::optional<ArchiveError> io;

 private:
  // The length the index gives reference i's range: the stored offsets
  // are the running sum of the lengths before each reference.
  std::optional<uint64_t> range_of(size_t i) const {
    const auto& refs = entry_.chunk_refs;
    const uint64_t from = refs[i].file_offset;
    const uint64_t to = i + 1 < refs.size() ? refs[i + 1].file_offset : entry_.size;
    if (to < from || to - from > kMaxChunkLen) return std::nullopt;
    return to - from;
  }

  VaultReader& r_;
  const IndexEntry& entry_;
  std::vector<uint8_t> data_;
  std::optional<SalvagedChunk> last_;
  uint32_t last_index_ = 0;
  std::optional<uint64_t> last_range_;
};

// Extracts files on every core: the calling thread names the entries in
// order (so names are given out as in a one-by-one run) and hands each file
// to the crew, which writes many at once, each file's chunks in order, a
// large file's decoded ahead by the rest of the crew. While enough files
// are queued the calling thread runs the chunk decodes that streams wait
// for, never a whole file, so the queue never runs dry behind a large file.
// Only the files in flight are held, never a plan of the whole run.
class Extractor {
 public:
  Extractor(VaultReader& r, OutputFolder& out, const std::atomic<bool>* cancel, ProgressFn progress)
      : r_(r), out_(out), cancel_(cancel), progress_(std::move(progress)) {}

  ExtractResult run(const std::vector<const IndexEntry*>& kept) {
    res_.total = kept.size();
    for (const IndexEntry* e : kept) total_chunks_ += e->chunk_refs.size();
    // Every entry gets a place of its own: one whose name is refused, or
    // whose cleaned name an earlier entry already took, is written under a
    // unique name and reported, never dropped or written over another.
    NamePlan names([this](const std::filesystem::path& rel) { return out_.exists(rel); });
    names.expect(kept.size());
    // Files queued for the crew: enough that no thread runs dry while this
    // one sleeps, refilled by halves so that it wakes once per many files,
    // not once per file. Only the files the crew is running hold chunks, so
    // the queue's length costs no more than its paths.
    const size_t in_flight = Crew::shared().concurrency() * 64;
    size_t order = 0;
    std::string last_name;
    const auto tick = [&] { report(last_name); };
    CrewGroup tg;
    try {
      for (const IndexEntry* e : kept) {
        if (stopping(order)) break;
        auto place = names.place(e->path, false);
        if (!place) continue;
        if (place->renamed) res_.renamed.add([&] { return e->path + " -> " + place->rel.string(); });
        // A later copy of the same name must land after the earlier one.
        if (place->again) tg.wait_below(1, tick);
        const size_t k = order++;
        last_name = place->rel.string();
        // Folders are made here, once each, before their files run; a
        // missing one that cannot be made stops the whole run.
        if (place->rel.has_parent_path()) {
          try {
            out_.make_dir(place->rel.parent_path());
          } catch (...) {
            fail_run(k);
            break;
          }
        }
        if (tg.pending() >= in_flight) tg.wait_below(in_flight / 2, tick);
        tg.run([this, k, e, rel = std::move(place->rel)] { extract_file(k, *e, rel); });
      }
      tg.wait_below(1, tick);
    } catch (...) {
      stop_at_.store(0);
      throw;  // the group waits for the files in flight as it goes
    }
    report(last_name);
    if (fatal_) std::rethrow_exception(fatal_);
    if (cancelled()) throw_cancelled();
    std::sort(failures_.begin(), failures_.end(), [](const Failure& a, const Failure& b) { return a.order < b.order; });
    for (Failure& f : failures_) {
      if (f.kept) {
        res_.damaged.add([&] { return std::move(f.line); });
        archive_failures_++;
        continue;
      }
      res_.damaged_files.push_back(std::move(f.line));
      if (f.io) {
        if (!first_io_) first_io_ = std::move(f.io);
      } else {
        archive_failures_++;
      }
    }
    res_.failed = res_.damaged_files.size();
    res_.succeeded = succeeded_.load();
    res_.kept = kept_.load();
    return std::move(res_);
  }

  bool all_failures_io() const { return archive_failures_ == 0; }
  const std::optional<ArchiveError>& first_io() const { return first_io_; }

 private:
  struct Failure {
    size_t order;
    std::string line;
    std::optional<ArchiveError> io;
    bool kept = false;  // its bytes are kept beside as damaged
  };

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // Whether the file of this order is to be dropped: on cancel all are; after
  // a failure that ends the run, the files behind it, as in a one-by-one run.
  bool stopping(size_t order) const { return cancelled() || order >= stop_at_.load(std::memory_order_relaxed); }

  // A failure that ends the run (a folder that cannot be made): the first in
  // entry order is the one thrown.
  void fail_run(size_t order) {
    std::lock_guard g(failures_lock_);
    if (order < stop_at_.load()) {
      fatal_ = std::current_exception();
      stop_at_.store(order);
    }
  }

  // On the calling thread only, when the percentage moves.
  void report(const std::string& name) {
    // After a cancel nothing moves that is worth telling.
    if (!progress_ || std::this_thread::get_id() != owner_ || cancelled()) return;
    const uint64_t done = processed_.load(std::memory_order_relaxed);
    const uint64_t pct = total_chunks_ ? std::min<uint64_t>(99, done * 100 / total_chunks_) : 99;
    if (pct == last_pct_) return;
    last_pct_ = pct;
    progress_(uint32_t(pct),
              "Extracting " + name + " (" + std::to_string(done) + "/" + std::to_string(total_chunks_) + " chunks)...");
  }

  void fail(size_t order, std::string line, std::optional<ArchiveError> io, bool kept = false) {
    std::lock_guard g(failures_lock_);
    failures_.push_back({order, std::move(line), std::move(io), kept});
  }

  // One file, on any thread: create its temporary, stream its chunks into
  // it while hashing, and move it into place.
  void extract_file(size_t order, const IndexEntry& entry, const std::filesystem::path& rel) {
    if (stopping(order)) return;
    // Past the run's budget no file starts, whatever its place in the queue.
    if (r_.check_written) {
      try {
        r_.check_written();
      } catch (...) {
        fail_run(order);
        return;
      }
    }
    const std::string shown = rel.string();
    std::optional<OutputFile> file;
    try {
      file.emplace(out_.create_file(rel));
    } catch (const ArchiveError& e) {
      fail(order, shown + " (File create error: " + os_text(e) + ")", e);
      return;
    }
    Blake3Hasher hasher;
    std::optional<std::string> failed;  // the failure line
    std::optional<std::string> damage;  // why, when the archive's bytes are at fault
    std::optional<ArchiveError> io;
    uint64_t written = 0;
    bool write_failed = false;
    Salvage salvage(r_, entry);
    const auto write = [&](std::span<const uint8_t> data) {
      try {
        file->write(data);
        written += data.size();
      } catch (const ArchiveError& e) {
        failed = shown + " (Damage: Disk write error: " + os_text(e) + ")";
        io = e;
        write_failed = true;
        return false;
      }
      // Past the run's budget the whole run ends (see fail_run).
      if (r_.check_written) r_.check_written();
      return true;
    };
    auto deliver = [&](size_t i, std::span<const uint8_t> data, std::exception_ptr err) {
      if (stopping(order)) return false;
      if (err) {
        std::string msg;
        try {
          std::rethrow_exception(err);
        } catch (const ArchiveError& e) {
          msg = e.what();
          // An operating-system read failure of the vault is not damage.
          if (e.io_error() && e.io_error()->os_error() != 0) io = e;
        } catch (const std::exception& e) {
          msg = e.what();
        }
        if (!io && !damage) damage = "Damage: " + msg;
        // A chunk that cannot be had intact does not end its file: what can
        // honestly be had of it holds its range, and the file goes on to
        // be kept as damaged.
        if (!io && salvage.stand_in(i, written, write)) {
          processed_.fetch_add(1, std::memory_order_relaxed);
          report(shown);
          return true;
        }
        if (!failed) failed = shown + " (Damage: " + msg + ")";
        if (salvage.io) io = std::move(salvage.io);
        return false;
      }
      if (!damage) hasher.update(data);
      if (!write(data)) return false;
      processed_.fetch_add(1, std::memory_order_relaxed);
      report(shown);
      return true;
    };
    try {
      if (entry.chunk_refs.size() == 1) {
        // A small file: no window, no hand-over; the pool runs other files.
        read_single(entry.chunk_refs[0].chunk_index, deliver);
      } else if (!entry.chunk_refs.empty()) {
        std::vector<uint32_t> indices;
        indices.reserve(entry.chunk_refs.size());
        for (const ChunkRef& ref : entry.chunk_refs) indices.push_back(ref.chunk_index);
        stream_chunks(r_, indices, deliver);
      }
    } catch (...) {
      fail_run(order);
      return;
    }
    if (stopping(order)) return;  // the temporary goes with `file`
    if (!failed && !damage && hasher.finalize() != entry.hash) damage = "Checksum mismatch";
    OutputFile::Finish finish;
    // The index stores no real permissions (every mode is 0644), so files of
    // an encrypted vault keep the private mode of their temporary.
    finish.encrypted = r_.encrypted();
    if (damage && written > 0 && !write_failed) {
      // Never under its own name: what was read is kept beside it.
      try {
        const std::string name = file->commit_damaged(finish);
        fail(order, shown + " (" + *damage + ") -> " + (rel.parent_path() / name).string(), std::nullopt, true);
      } catch (const ArchiveError& e) {
        fail(order, shown + " (" + *damage + "; File create error: " + os_text(e) + ")", e);
      }
      return;
    }
    if (failed || damage) {
      fail(order, failed ? std::move(*failed) : shown + " (" + *damage + ")", std::move(io));
      return;  // nothing was read to keep: the temporary goes with `file`
    }
    // Times are kept to the 100 ns the vault's other platform stores.
    finish.mtime_ns = int64_t(entry.mtime_ns / 100 * 100);
    try {
      const bool placed = file->commit(finish);
      (placed ? succeeded_ : kept_).fetch_add(1, std::memory_order_relaxed);
    } catch (const ArchiveError& e) {
      const bool write_failed = e.text().rfind("Failed to write", 0) == 0;
      fail(order, shown + (write_failed ? " (Damage: Disk write error: " : " (File create error: ") + os_text(e) + ")",
           e);
    }
  }

  // One chunk read and decoded on this thread, into its reused buffers.
  void read_single(uint32_t index, const ChunkDelivery& deliver) {
    thread_local RawChunk raw;
    thread_local std::vector<uint8_t> data;
    std::exception_ptr err;
    try {
      load_chunk(r_, index, raw);
      decode_chunk(raw, r_.key ? &*r_.key : nullptr, r_.has_parity, data);
    } catch (...) {
      err = std::current_exception();
    }
    deliver(0, data, err);
    // A huge chunk does not stay with the thread.
    if (data.capacity() > (size_t(2) << 20)) std::vector<uint8_t>().swap(data);
    if (raw.payload.capacity() > (size_t(2) << 20)) std::vector<uint8_t>().swap(raw.payload);
  }

  VaultReader& r_;
  OutputFolder& out_;
  const std::atomic<bool>* cancel_;
  ProgressFn progress_;
  const std::thread::id owner_ = std::this_thread::get_id();
  ExtractResult res_;
  uint64_t total_chunks_ = 0, last_pct_ = 0;  // 0% is not news
  std::atomic<uint64_t> processed_{0}, succeeded_{0}, kept_{0};
  std::atomic<size_t> stop_at_{SIZE_MAX};
  std::mutex failures_lock_;
  std::vector<Failure> failures_;
  std::exception_ptr fatal_;  // guarded by failures_lock_ until the crew is done
  size_t archive_failures_ = 0;
  std::optional<ArchiveError> first_io_;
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
                            const std::atomic<bool>& cancel, const ProgressFn& progress,
                            const ExistingFilePolicy& existing) {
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
  if (existing) out.set_existing_policy(existing);
  const EntrySelection selected(selection);
  ExtractResult res = extract_opened_vault(
      reader, out, [&selected](std::string_view path) { return selected.contains(path); }, progress);
  if (res.nothing_extracted) std::rethrow_exception(res.nothing_extracted);
  return res;
}

ExtractResult extract_opened_vault(VaultReader& reader, OutputFolder& out,
                                   const std::function<bool(std::string_view path)>& selected,
                                   const ProgressFn& progress) {
  std::vector<const IndexEntry*> kept;
  for (const IndexEntry& e : reader.entries)
    if (!selected || selected(e.path)) kept.push_back(&e);
  Extractor x(reader, out, reader.cancel, progress);
  ExtractResult res = x.run(kept);
  if (res.succeeded == 0 && res.failed + res.damaged.count > 0) {
    try {
      throw_nothing_extracted(x);
    } catch (...) {
      res.nothing_extracted = std::current_exception();
    }
    return res;
  }
  if (progress) {
    if (res.failed + res.damaged.count > 0)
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
