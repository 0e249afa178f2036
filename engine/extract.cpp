#include "engine/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "engine/hash.h"
#include "engine/paths.h"

namespace morvane::vault {

namespace {

[[noreturn]] void throw_cancelled() {
  throw ArchiveError(IoError(IoKind::Interrupted, std::string(kExtractionCancelled)));
}

std::string errno_text(int err) { return IoError::from_errno(err).message(); }

// An owned directory descriptor.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(DirFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirFd& operator=(DirFd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens (creating when missing) the folder `rel` below `root`, one component
// at a time, refusing to pass through a symbolic link.
DirFd open_folder_below(int root, const std::filesystem::path& rel, const std::filesystem::path& shown) {
  DirFd cur(::dup(root));
  if (cur.get() < 0) throw_errno("Failed to open folder " + shown.string());
  for (const auto& part : rel) {
    const char* name = part.c_str();
    int fd = ::openat(cur.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(cur.get(), name, 0755) != 0 && errno != EEXIST)
        throw_errno("Failed to create folder " + shown.string());
      fd = ::openat(cur.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) throw_errno("Failed to create folder " + shown.string());
    cur = DirFd(fd);
  }
  return cur;
}

struct PlannedEntry {
  const IndexEntry* entry;
  std::filesystem::path rel;  // sanitized
  std::string shown;          // rel as text
};

class Extractor {
 public:
  Extractor(VaultReader& r, int root, const std::atomic<bool>* cancel, ProgressFn progress)
      : r_(r), root_(root), cancel_(cancel), progress_(std::move(progress)) {}

  ExtractResult run(const std::vector<const IndexEntry*>& kept) {
    res_.total = kept.size();
    std::vector<PlannedEntry> plan;
    for (const IndexEntry* e : kept) {
      total_chunks_ += e->chunk_refs.size();
      if (auto rel = sanitize_entry_path(e->path)) plan.push_back({e, *rel, rel->string()});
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
    if (!dir_open_ || p.rel.parent_path() != dir_path_) {
      dir_open_ = false;
      dir_ = open_folder_below(root_, p.rel.parent_path(), p.rel.parent_path());
      dir_path_ = p.rel.parent_path();
      dir_open_ = true;
    }
    name_ = p.rel.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint8_t rnd[6];
      fill_random(rnd, sizeof rnd);
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
      // Kept short so a name near the length limit still gets a temporary.
      temp_ = ".mrvn-" + std::string(suffix) + ".tmp";
      fd_ = ::openat(dir_.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      int err = errno;
      fail(p.shown + " (File create error: " + errno_text(err) + ")",
           ArchiveError(IoError::from_errno(err, "Failed to create " + p.shown)));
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
    size_t off = 0;
    while (off < data.size()) {
      ssize_t w = ::write(fd_, data.data() + off, data.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        fail(cur_->shown + " (Damage: Disk write error: " + errno_text(e) + ")",
             ArchiveError(IoError::from_errno(e, "Failed to write " + cur_->shown)));
        close_current(false);
        return;
      }
      off += size_t(w);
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
    if (fd_ < 0) return;
    if (verified) {
      const uint64_t ns = cur_->entry->mtime_ns;
      struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000u), long(ns % 1000000000u / 100 * 100)}};
      ::futimens(fd_, ts);  // a time that cannot be set is not a failure
    }
    int err = ::close(fd_) == 0 || errno == EINTR ? 0 : errno;
    fd_ = -1;
    if (err && verified) {
      fail(cur_->shown + " (Damage: Disk write error: " + errno_text(err) + ")",
           ArchiveError(IoError::from_errno(err, "Failed to write " + cur_->shown)));
      verified = false;
    }
    if (verified) {
      if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) == 0) {
        res_.succeeded++;
        return;
      }
      int e = errno;
      ::unlinkat(dir_.get(), temp_.c_str(), 0);
      fail(cur_->shown + " (File create error: " + errno_text(e) + ")",
           ArchiveError(IoError::from_errno(e, "Failed to create " + cur_->shown)));
      return;
    }
    if (::renameat2(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE) != 0)
      ::unlinkat(dir_.get(), temp_.c_str(), 0);
  }

  void abandon_current() {
    if (cur_ && fd_ >= 0) close_current(false);
  }

  VaultReader& r_;
  int root_;
  const std::atomic<bool>* cancel_;
  ProgressFn progress_;
  ExtractResult res_;
  uint64_t total_chunks_ = 0, processed_ = 0;
  size_t archive_failures_ = 0;
  std::optional<ArchiveError> first_io_;

  const PlannedEntry* cur_ = nullptr;
  bool cur_failed_ = false;
  Blake3Hasher hasher_;
  DirFd dir_;  // the folder of the current entry, kept for its neighbours
  std::filesystem::path dir_path_;
  bool dir_open_ = false;
  std::string name_, temp_;
  int fd_ = -1;
};

DirFd open_root(const std::filesystem::path& out_dir) {
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw ArchiveError(IoError::from_errno(ec.value(), "Failed to create folder " + out_dir.string()));
  int fd = ::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("Failed to open folder " + out_dir.string());
  return DirFd(fd);
}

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
  DirFd root = open_root(out_dir);

  const EntrySelection selected(selection);
  std::vector<const IndexEntry*> kept;
  for (const IndexEntry& e : reader.entries)
    if (selected.contains(e.path)) kept.push_back(&e);
  Extractor x(reader, root.get(), &cancel, progress);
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
  DirFd root = open_root(out_dir);
  std::vector<const IndexEntry*> kept;
  for (const IndexEntry& e : reader.entries) kept.push_back(&e);
  Extractor x(reader, root.get(), reader.cancel, {});
  ExtractResult res = x.run(kept);
  if (res.succeeded == 0 && !reader.entries.empty()) throw_nothing_extracted(x);
  return res;
}

}  // namespace morvane::vault
