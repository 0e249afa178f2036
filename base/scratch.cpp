#include "base/scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <system_error>

#include "base/error.h"

namespace morvane::base {

namespace fs = std::filesystem;

namespace {

// mkdtemp's part of the name.
constexpr size_t kUniqueChars = 6;

bool scratch_name(std::string_view name, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (name.size() == p.size() + kUniqueChars && name.starts_with(p)) return true;
  return false;
}

// Younger than `settle` seconds, a folder may be one another process is
// making right now, before it could take its lock.
bool settled(const struct stat& st, long settle) { return std::time(nullptr) - st.st_ctime >= settle; }

}  // namespace

fs::path system_temp_folder() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

ScratchFolder::ScratchFolder(const fs::path& parent, std::string_view prefix) {
  std::string templ = (parent / (std::string(prefix) + std::string(kUniqueChars, 'X'))).string();
  if (!::mkdtemp(templ.data())) throw_errno("Failed to create temporary folder in " + parent.string());
  path_ = std::move(templ);
  // Held until the folder is removed or the process ends, however it ends.
  lock_fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX | LOCK_NB);
}

void ScratchFolder::remove() noexcept {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

int lock_if_abandoned(const fs::path& path, int flags, struct stat& st) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t remove_abandoned_scratch(const fs::path& parent, std::span<const std::string_view> prefixes,
                                long settle_seconds) {
  size_t removed = 0;
  try {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      if (!scratch_name(it->path().filename().string(), prefixes)) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
          !settled(st, settle_seconds))
        continue;
      struct stat opened {};
      const int fd = lock_if_abandoned(it->path(), O_RDONLY | O_DIRECTORY, opened);
      if (fd < 0) continue;
      // The folder itself, not one put in its place since it was looked at.
      std::error_code gone;
      if (opened.st_dev == st.st_dev && opened.st_ino == st.st_ino && fs::remove_all(it->path(), gone) > 0 && !gone)
        ++removed;
      ::close(fd);
    }
  } catch (...) {
    // Clean-up is a courtesy: nothing that uses it fails on it.
  }
  return removed;
}

}  // namespace morvane::base
