/*
 * Overwrites a file's bytes in place, then takes its name out of the folder. shred_file opens the
 * folder and hands over to shred_file_at, which inspects the entry once and passes that stat to
 * three runs of overwrite_at; each run reopens the name and checks it against the stat. Names are
 * resolved relative to the folder descriptor, while `shown` serves the messages. A failed pass
 * throws, so rename and deletion start only after all three were written and synced.
 */
#include "base/shred.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/error.h"
#include "base/io.h"

namespace morvane::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kNameLength = 12;

std::string random_name() {
  std::string name;
  for (size_t i = 0; i < kNameLength; ++i) {
    uint32_t r;
    fill_random(&r, sizeof r);
    name.push_back(kNameAlphabet[r % kNameAlphabet.size()]);
  }
  return name;
}

}  // namespace

IoError shred_target_error(const IoError& deletion, const IoError& rename) {
  return IoError(IoKind::Other,
                 "Failed to delete shred target: " + deletion.message() + " (rename failed: " + rename.message() + ")");
}

IoError shred_temp_error(const fs::path& new_path, const IoError& deletion) {
  return IoError(IoKind::Other, "Failed to delete shredded temp file " + new_path.string() + ": " + deletion.message());
}

namespace {

// An owned folder descriptor.
struct Folder {
  int fd;
  // A failed open throws out of the constructor, so the destructor never runs with a negative
  // descriptor.
  explicit Folder(const fs::path& dir) : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) throw_errno(dir.string());
  }
  ~Folder() { ::close(fd); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

// A bare name such as "f" has an empty parent, which open() would reject; "." stands for it.
fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

struct stat lstat_at(int dir, const std::string& name, const fs::path& shown) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw_errno(shown.string());
  return st;
}

void sync_dir(int dir, const fs::path& shown) {
  if (::fsync(dir) != 0) throw_errno("Failed to sync folder of " + shown.string());
}

// One pass over the file `name` in `dir`, which must still be the regular
// file `before` describes: O_NOFOLLOW and the inode check make sure the pass
// lands on the file that was inspected, never on whatever a link or a
// swapped name points to.
void overwrite_at(int dir, const std::string& name, const fs::path& shown, const struct stat& before,
                  std::span<const uint8_t, kShredBlock> block) {
  // O_NONBLOCK keeps the open from hanging when a pipe without a reader has taken the name.
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw_errno(shown.string());
  File file(fd, shown);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(shown.string());
  if (!S_ISREG(st.st_mode) || st.st_ino != before.st_ino || st.st_dev != before.st_dev) {
    throw ArchiveError(IoError(IoKind::InvalidInput, "Not a regular file: " + shown.string()));
  }
  // Taken from the open file, not from `before`, so each pass covers the length the file has now.
  const uint64_t length = uint64_t(st.st_size);
  for (uint64_t off = 0; off < length;) {
    // The last block is cut to what is left: 10000 bytes go out as 4096, 4096 and 1808, so the
    // file does not grow.
    size_t n = size_t(std::min<uint64_t>(block.size(), length - off));
    file.pwrite_all(block.data(), n, off);
    off += n;
  }
  // Without a sync per pass, a later pass could replace the earlier one in the cache and only the
  // last would reach the device.
  file.sync();
  file.close();
}

}  // namespace

void shred_overwrite(const fs::path& path, std::span<const uint8_t, kShredBlock> block) {
  Folder dir(folder_of(path));
  const std::string name = path.filename().string();
  overwrite_at(dir.fd, name, path, lstat_at(dir.fd, name, path), block);
}

void shred_file(const fs::path& path) {
  Folder dir(folder_of(path));
  shred_file_at(dir.fd, path.filename().string(), path);
}

void shred_file_at(int dir, const std::string& name, const fs::path& shown) {
  struct stat st = lstat_at(dir, name, shown);
  if (S_ISLNK(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) throw_errno(shown.string());
    return;
  }
  if (!S_ISREG(st.st_mode)) throw ArchiveError(IoError(IoKind::InvalidInput, "Not a regular file: " + shown.string()));
  if (st.st_size == 0) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) throw_errno(shown.string());
    return;
  }

  // Value-initialised, so the first pass writes zeros.
  std::array<uint8_t, kShredBlock> block{};
  overwrite_at(dir, name, shown, st, block);
  block.fill(0xFF);
  overwrite_at(dir, name, shown, st, block);
  fill_random(block.data(), block.size());
  overwrite_at(dir, name, shown, st, block);

  // A random name, taken only while free: a name created meanwhile is never
  // replaced.
  std::string target = random_name();
  int renamed;
  // Only a taken name is retried, one "_" longer each time; any other error leaves the loop with
  // errno still set for the code below.
  while ((renamed = ::renameat2(dir, name.c_str(), dir, target.c_str(), RENAME_NOREPLACE)) != 0 && errno == EEXIST)
    target += "_";
  if (renamed != 0) {
    // Kept before unlinkat can overwrite errno; the message needs both causes.
    IoError rename_error = IoError::from_errno(errno);
    if (::unlinkat(dir, name.c_str(), 0) == 0) {
      sync_dir(dir, shown);
      return;
    }
    throw ArchiveError(shred_target_error(IoError::from_errno(errno), rename_error));
  }
  // The old name must be gone from the disk, not only from the cache.
  sync_dir(dir, shown);
  const fs::path target_shown = folder_of(shown) / target;
  // The old name is gone by now, so the error gives the random one, under which the overwritten
  // file still lies.
  if (::unlinkat(dir, target.c_str(), 0) != 0)
    throw ArchiveError(shred_temp_error(target_shown, IoError::from_errno(errno)));
  sync_dir(dir, shown);
}

}  // namespace morvane::base
