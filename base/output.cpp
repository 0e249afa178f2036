#include "base/output.h"

#include <algorithm>
#include <bit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "base/name_plan.h"
#include "base/paths.h"

namespace morvane::base {

namespace {

[[noreturn]] void fail_io(int err, const std::string& context) {
  throw ArchiveError(IoError::from_errno(err, context));
}

mode_t current_umask() {
  // Read once: umask() can only be read by setting it.
  static const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Zeros are looked for in blocks of this size, aligned in the file: a
// smaller hole saves no disk.
constexpr size_t kHoleBlock = 4096;

bool all_zero(const uint8_t* p, size_t n) {
  // Most data shows a byte other than zero at once; only zeros are read
  // to their end.
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w) return false;
  }
  for (; n; ++p, --n)
    if (*p) return false;
  return true;
}

}  // namespace

std::optional<std::string> refused_alone(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    if (auto why = refused_alone(inner)) return why;
  } catch (...) {
  }
  const auto* a = dynamic_cast<const ArchiveError*>(&e);
  if (!a || !a->io_error()) return std::nullopt;
  switch (a->io_error()->os_error()) {
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
      return a->io_error()->message();
    default:
      return std::nullopt;
  }
}

FolderHandle::~FolderHandle() {
  if (fd >= 0) ::close(fd);
}

OutputFile::OutputFile(const OutputFolder& folder, std::shared_ptr<const FolderHandle> dir, std::string temp,
                       std::string name, int fd, std::filesystem::path shown)
    : folder_(&folder),
      dir_(std::move(dir)),
      fd_(fd),
      temp_(std::move(temp)),
      name_(std::move(name)),
      shown_(std::move(shown)) {}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : folder_(o.folder_),
      dir_(std::move(o.dir_)),
      fd_(std::exchange(o.fd_, -1)),
      temp_(std::move(o.temp_)),
      linked_temp_(o.linked_temp_),
      name_(std::move(o.name_)),
      shown_(std::move(o.shown_)),
      at_(o.at_) {}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dir_fd(), temp_.c_str(), 0);
}

void OutputFile::write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    // A run of blocks of one kind, zeros or data, ending on a block
    // boundary of the file where the data goes on.
    size_t run = std::min(data.size(), kHoleBlock - size_t(at_ % kHoleBlock));
    const bool zeros = all_zero(data.data(), run);
    while (run < data.size()) {
      const size_t next = std::min(data.size() - run, kHoleBlock);
      if (all_zero(data.data() + run, next) != zeros) break;
      run += next;
    }
    if (zeros) {
      // The size is set at once, so a file that ends in zeros has them.
      if (::ftruncate(fd_, off_t(at_ + run)) != 0) fail_io(errno, "Failed to write " + shown_.string());
      at_ += run;
    } else {
      for (size_t off = 0; off < run;) {
        const ssize_t w = ::pwrite(fd_, data.data() + off, run - off, off_t(at_));
        if (w < 0) {
          if (errno == EINTR) continue;
          fail_io(errno, "Failed to write " + shown_.string());
        }
        off += size_t(w);
        at_ += uint64_t(w);
      }
      folder_->stored_.fetch_add(run, std::memory_order_relaxed);
    }
    data = data.subspan(run);
  }
}

void OutputFile::settle(const Finish& finish) {
  if (fd_ < 0) return;
  mode_t mode = finish.mode        ? mode_t(*finish.mode & 0777) & ~current_umask()
                : finish.encrypted ? mode_t(0600)
                                   : mode_t(0666) & ~current_umask();
  if (mode != 0600 && ::fchmod(fd_, mode) != 0) fail_io(errno, "Failed to write " + shown_.string());
  if (finish.mtime_ns) {
    const int64_t ns = *finish.mtime_ns;
    int64_t sec = ns / 1000000000, rem = ns % 1000000000;
    if (rem < 0) rem += 1000000000, --sec;
    struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(sec), long(rem)}};
    ::futimens(fd_, ts);  // a time that cannot be set is not a failure
  }
}

std::string OutputFile::commit_damaged(const Finish& finish) {
  settle(finish);
  const std::string base = name_ + std::string(kDamagedSuffix);
  if (!temp_.empty() && fd_ >= 0) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
      const int err = errno;
      ::unlinkat(dir_fd(), temp_.c_str(), 0);
      fail_io(err, "Failed to write " + shown_.string());
    }
  }
  // Names are tried without replacing: whatever holds one, the user's own
  // file or an earlier damaged copy, stays as it is.
  for (int n = 1; n < 100000; ++n) {
    const std::string name = n == 1 ? base : numbered_name(base, n).string();
    if (temp_.empty() ? link_unnamed(name) : rename_free(name)) {
      name_ = name;
      shown_ = shown_.parent_path() / name;
      return name;
    }
  }
  if (!temp_.empty()) ::unlinkat(dir_fd(), temp_.c_str(), 0);
  fail_io(EEXIST, "Failed to create " + (shown_.parent_path() / base).string());
}

void OutputFile::park(const Finish& finish) {
  settle(finish);
  if (temp_.empty()) link_temporary();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlinkat(dir_fd(), temp_.c_str(), 0);
    fail_io(err, "Failed to write " + shown_.string());
  }
  const std::string& prefix = folder_->temp_prefix_;
  const uint64_t number = std::stoull(temp_.substr(prefix.size()));
  try {
    folder_->hold(shown_.lexically_relative(folder_->path()), number, finish);
  } catch (...) {
    ::unlinkat(dir_fd(), temp_.c_str(), 0);
    throw;
  }
  temp_.clear();
}

bool OutputFile::commit(const Finish& finish) {
  if (folder_->holding_.load(std::memory_order_relaxed) && fd_ >= 0) {
    park(finish);
    return true;
  }
  settle(finish);
  // Under a policy a taken name is first looked at: the name is tried
  // without replacing, and only then replaced, skipped or kept beside.
  const bool ask = finish.replace && folder_->existing_policy_;
  const auto named = [&] {
    if (ask) {
      if (auto id = OutputFolder::id_of(dir_fd(), name_)) folder_->note_written(*id);
    }
    return true;
  };
  if (temp_.empty()) {
    if (link_unnamed(name_)) return named();
    if (!finish.replace) {
      abandon();
      return false;
    }
    if (ask) {
      // A throw (a cancel while asking) drops the file with its descriptor.
      switch (decide()) {
        case ExistingFile::Skip:
          abandon();
          return false;
        case ExistingFile::KeepBoth:
          keep_both(true);
          return true;
        case ExistingFile::Replace:
          break;
      }
    }
    folder_->refuse_archive(dir_fd(), name_);
    link_temporary();
    // The file now has a temporary name, renamed over the old one below.
  }
  int fd = std::exchange(fd_, -1);
  const int dir = dir_fd();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    int err = errno;
    ::unlinkat(dir, temp_.c_str(), 0);
    fail_io(err, "Failed to write " + shown_.string());
  }
  if (ask && !linked_temp_) {
    try {
      if (rename_free(name_)) return named();
      switch (decide()) {
        case ExistingFile::Skip:
          ::unlinkat(dir, temp_.c_str(), 0);
          return false;
        case ExistingFile::KeepBoth:
          keep_both(false);
          return true;
        case ExistingFile::Replace:
          break;
      }
    } catch (...) {
      ::unlinkat(dir, temp_.c_str(), 0);
      throw;
    }
  }
  int r = finish.replace ? ::renameat(dir, temp_.c_str(), dir, name_.c_str())
                         : ::renameat2(dir, temp_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE);
  if (r != 0) {
    int err = errno;
    ::unlinkat(dir, temp_.c_str(), 0);
    if (!finish.replace && err == EEXIST) return false;
    fail_io(err, "Failed to create " + shown_.string());
  }
  return named();
}

bool OutputFile::rename_free(const std::string& name) {
  const int dir = dir_fd();
  if (::renameat2(dir, temp_.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  const int err = errno;
  ::unlinkat(dir, temp_.c_str(), 0);
  temp_.clear();
  fail_io(err, "Failed to create " + shown_.string());
}

ExistingFile OutputFile::decide() const {
  if (auto id = OutputFolder::id_of(dir_fd(), name_); id && folder_->wrote(*id)) return ExistingFile::Replace;
  // The archive is never replaced, whatever the answer would be.
  folder_->refuse_archive(dir_fd(), name_);
  return folder_->existing_policy_(shown_.lexically_relative(folder_->path()));
}

void OutputFile::keep_both(bool unnamed) {
  // Names are tried without replacing, so one that appears meanwhile is
  // passed by, never replaced.
  for (int n = 2; n < 100000; ++n) {
    const std::string name = numbered_name(name_, n).string();
    if (unnamed ? link_unnamed(name) : rename_free(name)) {
      name_ = name;
      shown_ = shown_.parent_path() / name;
      return;
    }
  }
  if (!unnamed) ::unlinkat(dir_fd(), temp_.c_str(), 0);
  fail_io(EEXIST, "Failed to create " + shown_.string());
}

bool OutputFile::link_unnamed(const std::string& name) {
  const int dir = dir_fd();
  // The documented way to name an unnamed file without privileges; linking
  // never replaces, so a free name is taken in one step.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      const int err = errno;
      ::unlinkat(dir, name.c_str(), 0);
      fail_io(err, "Failed to write " + shown_.string());
    }
    return true;
  }
  if (errno != EEXIST) fail_io(errno, "Failed to create " + shown_.string());
  return false;
}

void OutputFile::link_temporary() {
  const int dir = dir_fd();
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder_->next_temp_name();
    if (::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = std::move(temp);
      linked_temp_ = true;
      return;
    }
    if (errno != EEXIST) break;
  }
  fail_io(errno, "Failed to create " + shown_.string());
}

OutputFolder::OutputFolder(const std::filesystem::path& out_dir, const std::filesystem::path& archive)
    : out_dir_(out_dir) {
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) fail_io(ec.value(), "Failed to create folder " + out_dir.string());
  dir_fd_ = ::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) fail_io(errno, "Failed to open folder " + out_dir.string());
  struct stat st;
  if (!archive.empty() && ::stat(archive.c_str(), &st) == 0) archive_id_ = {st.st_dev, st.st_ino};
  uint8_t rnd[6];
  fill_random(rnd, sizeof rnd);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
  temp_prefix_ = ".mrvn-" + std::string(prefix) + "-";
  // Unnamed files are named through their descriptor's entry in /proc.
  if (::access("/proc/self/fd", X_OK) != 0) unnamed_ = false;
}

OutputFolder::~OutputFolder() {
  // Files still kept back were never released: a run that did not finish
  // leaves none of them.
  drop_held();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void OutputFolder::hold_names() { holding_ = true; }

size_t OutputFolder::held() const {
  std::lock_guard g(held_lock_);
  return held_.size();
}

std::string OutputFolder::temp_name(uint64_t number) const { return temp_prefix_ + std::to_string(number) + ".tmp"; }

// Paths of held files are kept in blocks of this size; one path (at most
// PATH_MAX bytes) always fits a block.
constexpr size_t kHeldPathBlock = size_t(64) << 10;

void OutputFolder::hold(const std::filesystem::path& rel, uint64_t temp, const OutputFile::Finish& finish) const {
  const std::string& path = rel.native();
  if (path.size() > UINT16_MAX) fail_io(ENAMETOOLONG, "Failed to create " + (out_dir_ / rel).string());
  std::lock_guard g(held_lock_);
  if (held_paths_free_ < path.size()) {
    held_paths_.push_back(std::make_unique<char[]>(kHeldPathBlock));
    held_paths_free_ = kHeldPathBlock;
  }
  char* at = held_paths_.back().get() + (kHeldPathBlock - held_paths_free_);
  std::memcpy(at, path.data(), path.size());
  held_paths_free_ -= path.size();
  held_.push_back(Held{temp, at, uint16_t(path.size()), finish});
  // Where the index is made, it follows: a later copy of a path is the one
  // a link finds, as in order.
  if (!held_index_.empty()) held_index_[held_.back().rel()] = held_.size() - 1;
}

std::string OutputFolder::current_name(const std::filesystem::path& rel, bool* held) const {
  if (held) *held = false;
  if (holding_.load(std::memory_order_relaxed)) {
    std::lock_guard g(held_lock_);
    if (held_index_.empty())
      for (size_t i = 0; i < held_.size(); ++i) held_index_[held_[i].rel()] = i;
    if (auto it = held_index_.find(rel.native()); it != held_index_.end()) {
      if (held) *held = true;
      return temp_name(held_[it->second].temp);
    }
  }
  return rel.filename().string();
}

void OutputFolder::drop_held() noexcept {
  std::lock_guard g(held_lock_);
  for (const Held& h : held_) {
    try {
      const std::filesystem::path rel(h.rel());
      ::unlinkat(folder(rel.parent_path())->fd, temp_name(h.temp).c_str(), 0);
    } catch (...) {
    }
  }
  held_.clear();
  held_index_.clear();
  held_paths_.clear();
  held_paths_free_ = 0;
}

void OutputFolder::release_held(bool intact, const HeldTold& told) {
  std::deque<Held> rows;
  {
    std::lock_guard g(held_lock_);
    holding_ = false;
    rows.swap(held_);
    held_index_.clear();
  }
  // A path held twice (an archive that stores a name again) is named in
  // order, so the later copy replaces the earlier, as it would have.
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::filesystem::path rel(rows[i].rel());
    const Held& h = rows[i];
    try {
      OutputFile file(*this, folder(rel.parent_path()), temp_name(h.temp), rel.filename().string(), -1, out_dir_ / rel);
      if (!intact) {
        told(rel, {HeldFate::Damaged, file.commit_damaged(h.finish)});
      } else if (!file.commit(h.finish)) {
        told(rel, {HeldFate::Skipped, {}});
      }
    } catch (const std::exception& x) {
      if (auto why = refused_alone(x)) {
        told(rel, {HeldFate::Refused, *why});
        continue;
      }
      std::lock_guard g(held_lock_);
      held_.assign(rows.begin() + ptrdiff_t(i), rows.end());
      throw;  // the destructor removes the rest
    }
  }
  std::lock_guard g(held_lock_);
  held_paths_.clear();
  held_paths_free_ = 0;
}

int OutputFolder::open_child(int parent, const std::filesystem::path& rel) const {
  const std::string comp = rel.filename().string();
  int fd = ::openat(parent, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, comp.c_str(), 0755) != 0 && errno != EEXIST)
      fail_io(errno, "Failed to create folder " + (out_dir_ / rel).string());
    fd = ::openat(parent, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (::fstatat(parent, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      throw ArchiveError(IoError(IoKind::PermissionDenied, "Refusing to follow a symbolic link in the destination: " +
                                                               (out_dir_ / rel).string()));
    }
    if (err == ENOTDIR) fail_io(err, "Failed to create folder " + (out_dir_ / rel).string() + ", where a file stands");
    fail_io(err, "Failed to create folder " + (out_dir_ / rel).string());
  }
  return fd;
}

// Enough for the folders a run writes into at once, well within the
// descriptors a process may hold.
constexpr size_t kKeptFolders = 256;

void OutputFolder::check_length(const std::filesystem::path& rel) const {
  // A longer path cannot be opened by name, so hardly any program could
  // read or remove what was written there: the entry is refused instead.
  const size_t size = out_dir_.native().size() + 1 + rel.native().size();
  if (size >= PATH_MAX) {
    fail_io(ENAMETOOLONG, "Its path would be " + std::to_string(size) + " bytes long, more than the " +
                              std::to_string(PATH_MAX - 1) + " the system opens by name");
  }
}

std::shared_ptr<const FolderHandle> OutputFolder::folder(const std::filesystem::path& rel) {
  const std::string& key = rel.native();
  const auto cached = [&](std::string_view k) -> std::shared_ptr<const FolderHandle> {
    std::lock_guard g(folders_lock_);
    auto it = folders_.find(std::string(k));
    return it == folders_.end() ? nullptr : it->second;
  };
  if (auto hit = cached(key)) return hit;
  check_length(rel);
  // The nearest level already open, then each level below it opened from
  // the one above: a folder costs one open (and one create), not a walk
  // from the top, and a deep path costs its length, not its length for
  // every level.
  size_t end = key.size();
  std::shared_ptr<const FolderHandle> parent;
  while (!parent) {
    end = end == 0 ? std::string::npos : key.rfind('/', end - 1);
    if (end == std::string::npos) break;
    parent = cached(std::string_view(key).substr(0, end));
  }
  if (!parent) {
    if (auto hit = cached({})) {
      parent = hit;
    } else {
      const int fd = ::dup(dir_fd_);
      if (fd < 0) fail_io(errno, "Failed to open folder " + out_dir_.string());
      parent = keep_folder({}, std::make_shared<const FolderHandle>(fd));
    }
    end = 0;
  }
  if (key.empty()) return parent;
  for (size_t from = end == 0 ? 0 : end + 1;;) {
    const size_t next = key.find('/', from);
    const std::string level = key.substr(0, next);
    parent = keep_folder(level, std::make_shared<const FolderHandle>(open_child(parent->fd, level)));
    if (next == std::string::npos) return parent;
    from = next + 1;
  }
}

std::shared_ptr<const FolderHandle> OutputFolder::keep_folder(const std::string& key,
                                                              std::shared_ptr<const FolderHandle> handle) {
  std::lock_guard g(folders_lock_);
  // Files still being written keep their folder open through their handle.
  if (folders_.size() >= kKeptFolders) folders_.clear();
  // Another thread may have opened it meanwhile: one handle is kept.
  return folders_.emplace(key, std::move(handle)).first->second;
}

std::optional<OutputFolder::FileId> OutputFolder::id_of(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void OutputFolder::note_written(const FileId& id) const {
  std::lock_guard g(written_lock_);
  written_.insert(id);
}

bool OutputFolder::wrote(const FileId& id) const {
  std::lock_guard g(written_lock_);
  return written_.count(id) != 0;
}

void OutputFolder::make_dir(const std::filesystem::path& rel) { folder(rel); }

bool OutputFolder::exists(const std::filesystem::path& rel) const {
  struct stat st;
  return ::fstatat(dir_fd_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

File OutputFolder::open_written(const std::filesystem::path& rel) {
  const std::filesystem::path shown = out_dir_ / rel;
  std::shared_ptr<const FolderHandle> dir = folder(rel.parent_path());
  const int fd = ::openat(dir->fd, current_name(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_io(errno, "Failed to open " + shown.string());
  File file(fd, shown);
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) fail_io(stated ? EINVAL : errno, "Failed to open " + shown.string());
  return file;
}

bool OutputFolder::link_written(const std::filesystem::path& from, const std::filesystem::path& rel) {
  const std::filesystem::path shown = out_dir_ / rel;
  std::shared_ptr<const FolderHandle> from_dir = folder(from.parent_path());
  bool held = false;
  const std::string from_name = current_name(from, &held);
  struct stat lender;
  if (::fstatat(from_dir->fd, from_name.c_str(), &lender, AT_SYMLINK_NOFOLLOW) != 0)
    fail_io(errno, "Failed to open " + (out_dir_ / from).string());
  if (!S_ISREG(lender.st_mode)) fail_io(EINVAL, "Failed to open " + (out_dir_ / from).string());
  // A file that was there before the run and stayed is the user's, not
  // ours to give another name.
  if (existing_policy_ && !held) {
    const FileId id{lender.st_dev, lender.st_ino, int64_t(lender.st_ctim.tv_sec) * 1000000000 + lender.st_ctim.tv_nsec};
    if (!wrote(id)) return false;
  }
  std::shared_ptr<const FolderHandle> dir = folder(rel.parent_path());
  std::string name = rel.filename().string();
  // The name may be the file already (a link named twice): a rename of a
  // file onto itself does nothing, and would leave the temporary behind.
  struct stat there;
  if (::fstatat(dir->fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == lender.st_dev &&
      there.st_ino == lender.st_ino)
    return true;
  refuse_archive(dir->fd, name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = next_temp_name();
    if (::linkat(from_dir->fd, from_name.c_str(), dir->fd, temp.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      // Another file system below the output folder, one without links, or
      // a file with as many as it may have.
      if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP) return false;
      fail_io(errno, "Failed to create " + shown.string());
    }
    // The name may have been given to another file since it was looked at:
    // only the file looked at is shared.
    struct stat got;
    const int fd = ::openat(dir->fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &got) != 0 || got.st_dev != lender.st_dev || got.st_ino != lender.st_ino) {
      if (fd >= 0) ::close(fd);
      ::unlinkat(dir->fd, temp.c_str(), 0);
      return false;
    }
    OutputFile file(*this, std::move(dir), std::move(temp), std::move(name), fd, shown);
    // No stored mode and no time: the inode is finished already, and
    // commit changes the mode of a file only from the 0600 it starts with.
    OutputFile::Finish shared;
    shared.encrypted = true;
    file.commit(shared);
    return true;
  }
  fail_io(EEXIST, "Failed to create " + shown.string());
}

std::string OutputFolder::next_temp_name() const {
  // Kept short so a name near the length limit still gets a temporary.
  return temp_prefix_ + std::to_string(temp_counter_.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
}

void OutputFolder::refuse_archive(int dir, const std::string& name) const {
  struct stat st;
  if (archive_id_ && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      std::pair{st.st_dev, st.st_ino} == *archive_id_) {
    throw ArchiveError(IoError(IoKind::AlreadyExists, "it would overwrite the archive being read"));
  }
}

void OutputFolder::prepare_file(const std::filesystem::path& rel) {
  check_length(rel);
  if (rel.filename().native().size() > NAME_MAX) fail_io(ENAMETOOLONG, "Failed to create " + (out_dir_ / rel).string());
  folder(rel.parent_path());
}

OutputFile OutputFolder::create_file(const std::filesystem::path& rel) {
  check_length(rel);
  const std::filesystem::path shown = out_dir_ / rel;
  std::shared_ptr<const FolderHandle> dir = folder(rel.parent_path());
  const int parent = dir->fd;
  std::string name = rel.filename().string();
  if (unnamed_.load(std::memory_order_relaxed)) {
    // Nothing can be replaced before the file is named: the archive is
    // looked for only where a name is taken (see OutputFile::commit).
    int fd = ::openat(parent, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return OutputFile(*this, std::move(dir), {}, std::move(name), fd, shown);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail_io(errno, "Failed to create " + shown.string());
    unnamed_ = false;  // this file system has no unnamed files
  }
  refuse_archive(parent, name);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = next_temp_name();
    fd = ::openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail_io(errno, "Failed to create " + shown.string());
  return OutputFile(*this, std::move(dir), std::move(temp), std::move(name), fd, shown);
}

}  // namespace morvane::base
