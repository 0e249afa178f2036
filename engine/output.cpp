/*
 * Decides where each extracted entry goes and writes it there. NamePlan turns a stored name into a
 * unique relative path. OutputFolder opens the folders on that path, creating missing ones, and
 * hands out an OutputFile that writes to a temporary beside the target. commit() sets permissions
 * and time, closes the file and renames it into place; an OutputFile destroyed before that removes
 * its temporary. Files share their folder's descriptor through a FolderHandle, so it stays open
 * until the last of them is gone.
 */
#include "engine/output.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/error.h"
#include "engine/io.h"
#include "engine/paths.h"

namespace morvane::vault {

namespace {

[[noreturn]] void fail_io(int err, const std::string& context) {
  throw ArchiveError(IoError::from_errno(err, context));
}

// The mask is kept for the life of the process, so a later change of the umask has no effect on
// the modes computed here.
mode_t current_umask() {
  // Read once: umask() can only be read by setting it.
  static const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// "name (2).ext" for the n-th try of `rel`'s last component.
std::filesystem::path numbered(const std::filesystem::path& rel, int n) {
  // Only the last extension is split off: "docs/a.tar.gz" with n = 2 becomes "docs/a.tar (2).gz",
  // and ".bashrc", which has no extension, becomes ".bashrc (2)".
  std::string stem = rel.stem().string(), ext = rel.extension().string();
  if (stem.empty()) stem = rel.filename().string(), ext.clear();
  return rel.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
}

}  // namespace

NamePlan::NamePlan(std::function<bool(const std::filesystem::path&)> exists) : exists_(std::move(exists)) {}

// Tries the sanitized name first and falls back to numbered ones. Three different stored names
// that all reduce to "a.txt" get "a.txt", "a (2).txt" and "a (3).txt", provided those are free.
std::optional<Placement> NamePlan::place(std::string_view stored_name, bool is_dir) {
  std::optional<std::filesystem::path> clean = sanitize_entry_path(stored_name);
  Placement p;
  bool free_base = false;
  if (!clean) {
    // A folder that reduces to nothing is the output folder itself.
    if (is_dir) return std::nullopt;
    p.rel = "unnamed";
    free_base = true;
  } else {
    p.rel = std::move(*clean);
    auto [it, added] = remember(p.rel.native(), stored_name, is_dir);
    if (added) return p;
    // The same stored name again (a later copy in a tar stream) takes the
    // same place, as do folders that merge.
    const Taken& t = it->second;
    // When the stored name equals the key, only the flag is set and `stored` stays empty, so the
    // key itself has to be compared.
    if ((t.stored_is_key ? std::string_view(it->first) : t.stored) == stored_name || (is_dir && t.is_dir)) {
      p.again = true;
      return p;
    }
  }
  p.renamed = true;
  const std::filesystem::path base = p.rel;
  auto next_it = next_number_.find(std::string_view(base.native()));
  if (next_it == next_number_.end()) next_it = next_number_.emplace(base.native(), 0).first;
  int& next = next_it->second;
  // "unnamed" has not been tried yet, so it starts at 1, which stands for the bare name; any other
  // base is known to be taken and starts at 2. The saved number skips those already tried.
  for (int n = std::max(next, free_base ? 1 : 2);; ++n) {
    p.rel = n == 1 ? base : numbered(base, n);
    auto [it, added] = remember(p.rel.native(), stored_name, is_dir);
    if (!added) continue;
    if (exists_ && exists_(p.rel)) {
      // Not ours to give: a later entry of this stored name must not take
      // the place of a file already on disk.
      taken_.erase(it);
      continue;
    }
    next = n + 1;
    return p;
  }
}

void NamePlan::expect(uint64_t names) {
  // The count is the archive's word: a bound keeps a false one from
  // reserving more than a real table of that many names would use anyway.
  constexpr uint64_t kMostReserved = uint64_t(1) << 24;
  taken_.reserve(size_t(std::min(names, kMostReserved)));
}

// Inserts `key` unless it is present and returns the entry either way, with true only for a new
// one. An existing owner is left untouched, which is what lets place() compare against the first
// entry that took the name.
std::pair<NamePlan::NameMap<NamePlan::Taken>::iterator, bool> NamePlan::remember(std::string_view key,
                                                                                 std::string_view stored_name,
                                                                                 bool is_dir) {
  const bool same = key == stored_name;
  auto result = taken_.emplace(std::pmr::string(key, &arena_), Taken{{}, same, is_dir});
  if (result.second && !same && !stored_name.empty()) {
    char* copy = static_cast<char*>(arena_.allocate(stored_name.size(), 1));
    std::copy(stored_name.begin(), stored_name.end(), copy);
    result.first->second.stored = {copy, stored_name.size()};
  }
  return result;
}

std::string would_be_saved_as(std::string_view shown, const Placement& place) {
  return std::string(shown) + " (would be saved as " + place.rel.string() + ")";
}

FolderHandle::~FolderHandle() {
  if (fd >= 0) ::close(fd);
}

OutputFile::OutputFile(std::shared_ptr<const FolderHandle> dir, std::string temp, std::string name, int fd,
                       std::filesystem::path shown)
    : dir_(std::move(dir)), fd_(fd), temp_(std::move(temp)), name_(std::move(name)), shown_(std::move(shown)) {}

// The source's descriptor becomes -1, so its destructor neither closes the file nor removes the
// temporary that now belongs to this object.
OutputFile::OutputFile(OutputFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      fd_(std::exchange(o.fd_, -1)),
      temp_(std::move(o.temp_)),
      name_(std::move(o.name_)),
      shown_(std::move(o.shown_)) {}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() noexcept {
  // A negative descriptor means the file was committed, moved from or already dropped, so a second
  // call does nothing.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(dir_fd(), temp_.c_str(), 0);
}

void OutputFile::write(std::span<const uint8_t> data) {
  size_t off = 0;
  while (off < data.size()) {
    // write() may accept fewer bytes than asked, so the loop continues from the offset reached.
    ssize_t w = ::write(fd_, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail_io(errno, "Failed to write " + shown_.string());
    }
    off += size_t(w);
  }
}

bool OutputFile::commit(const Finish& finish) {
  // A stored mode wins even for an encrypted archive. fchmod() ignores the umask, so it is applied
  // by hand: a stored 0777 under umask 022 gives 0755.
  mode_t mode = finish.mode        ? mode_t(*finish.mode & 0777) & ~current_umask()
                : finish.encrypted ? mode_t(0600)
                                   : mode_t(0666) & ~current_umask();
  // create_file already asked for 0600, so that mode needs no call.
  if (mode != 0600 && ::fchmod(fd_, mode) != 0) fail_io(errno, "Failed to write " + shown_.string());
  if (finish.mtime_ns) {
    const int64_t ns = *finish.mtime_ns;
    int64_t sec = ns / 1000000000, rem = ns % 1000000000;
    // Division rounds toward zero, but the nanoseconds must lie in 0..999999999: -1 ns gives 0 s
    // and -1 ns, corrected to -1 s and 999999999 ns.
    if (rem < 0) rem += 1000000000, --sec;
    // The first slot is the access time, which is left alone.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(sec), long(rem)}};
    ::futimens(fd_, ts);  // a time that cannot be set is not a failure
  }
  // From here abandon() has nothing to do, so each failure below must remove the temporary itself.
  int fd = std::exchange(fd_, -1);
  // Write errors can surface as late as close(), so they are checked before the file gets its
  // name. On Linux the descriptor is gone even after EINTR, and closing again could hit another
  // thread's file.
  if (::close(fd) != 0 && errno != EINTR) {
    int err = errno;
    ::unlinkat(dir_fd(), temp_.c_str(), 0);
    fail_io(err, "Failed to write " + shown_.string());
  }
  const int dir = dir_fd();
  int r = finish.replace ? ::renameat(dir, temp_.c_str(), dir, name_.c_str())
                         : ::renameat2(dir, temp_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE);
  if (r != 0) {
    // Saved first, because unlinkat() may overwrite errno.
    int err = errno;
    ::unlinkat(dir, temp_.c_str(), 0);
    if (!finish.replace && err == EEXIST) return false;
    fail_io(err, "Failed to create " + shown_.string());
  }
  return true;
}

OutputFolder::OutputFolder(const std::filesystem::path& out_dir, const std::filesystem::path& archive)
    : out_dir_(out_dir) {
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) fail_io(ec.value(), "Failed to create folder " + out_dir.string());
  dir_fd_ = ::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) fail_io(errno, "Failed to open folder " + out_dir.string());
  struct stat st;
  // Device and inode identify the archive whatever path or hard link leads to it.
  if (!archive.empty() && ::stat(archive.c_str(), &st) == 0) archive_id_ = {st.st_dev, st.st_ino};
  uint8_t rnd[6];
  fill_random(rnd, sizeof rnd);
  char prefix[16];
  // Six bytes make 12 hex digits and a terminator, 13 of the 16 characters.
  std::snprintf(prefix, sizeof prefix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
  temp_prefix_ = ".mrvn-" + std::string(prefix) + "-";
}

OutputFolder::~OutputFolder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

int OutputFolder::open_folder(const std::filesystem::path& rel, bool create) const {
  // The walk closes each level as it moves down, so it starts from a duplicate and dir_fd_ stays
  // open. An empty `rel` returns that duplicate.
  int fd = ::dup(dir_fd_);
  if (fd < 0) fail_io(errno, "Failed to open folder " + out_dir_.string());
  std::filesystem::path walked;
  for (const auto& comp : rel) {
    walked /= comp;
    int next = ::openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is fine: another thread may have made the folder since the open failed. The second
      // open still refuses a link.
      if (::mkdirat(fd, comp.c_str(), 0755) != 0 && errno != EEXIST) {
        int err = errno;
        ::close(fd);
        fail_io(err, "Failed to create folder " + (out_dir_ / walked).string());
      }
      next = ::openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int err = errno;
      struct stat st;
      // The errno of the failed open does not reliably tell a link from a plain file in the way,
      // so the entry itself is examined.
      bool is_link = ::fstatat(fd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      if (is_link) {
        throw ArchiveError(IoError(IoKind::PermissionDenied, "Refusing to follow a symbolic link in the destination: " +
                                                                 (out_dir_ / walked).string()));
      }
      fail_io(err, "Failed to create folder " + (out_dir_ / walked).string());
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Enough for the folders a run writes into at once, well within the
// descriptors a process may hold.
constexpr size_t kKeptFolders = 128;

std::shared_ptr<const FolderHandle> OutputFolder::folder(const std::filesystem::path& rel) {
  const std::string key = rel.native();
  {
    std::lock_guard g(folders_lock_);
    auto it = folders_.find(key);
    if (it != folders_.end()) return it->second;
  }
  // Opened outside the lock, so slow disk calls don't hold up other threads. Two threads may open
  // the same folder; emplace keeps the first handle, and the other closes with its last user.
  auto handle = std::make_shared<const FolderHandle>(open_folder(rel, true));
  std::lock_guard g(folders_lock_);
  // Files still being written keep their folder open through their handle.
  if (folders_.size() >= kKeptFolders) folders_.clear();
  folders_.emplace(key, handle);
  return handle;
}

void OutputFolder::make_dir(const std::filesystem::path& rel) { folder(rel); }

bool OutputFolder::exists(const std::filesystem::path& rel) const {
  struct stat st;
  return ::fstatat(dir_fd_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

OutputFile OutputFolder::create_file(const std::filesystem::path& rel) {
  const std::filesystem::path shown = out_dir_ / rel;
  std::shared_ptr<const FolderHandle> dir = folder(rel.parent_path());
  const int parent = dir->fd;
  const std::string name = rel.filename().string();
  struct stat st;
  // A link to the archive has an inode of its own and passes: the rename replaces the link, not
  // the archive.
  if (archive_id_ && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      std::pair{st.st_dev, st.st_ino} == *archive_id_) {
    throw ArchiveError(IoError(IoKind::AlreadyExists, "it would overwrite the archive being read"));
  }
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // Kept short so a name near the length limit still gets a temporary.
    temp = temp_prefix_ + std::to_string(temp_counter_.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    fd = ::openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name collision is worth another number; any other error ends the loop with errno
    // intact for the report.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail_io(errno, "Failed to create " + shown.string());
  return OutputFile(std::move(dir), std::move(temp), name, fd, shown);
}

}  // namespace morvane::vault
