/*
 * Destroys a file's contents in place, then removes it under a meaningless name. shred_file sorts
 * out links, empty files and non-regular files first, then runs three shred_overwrite passes
 * (zeros, 0xFF, random bytes) and finally renames and unlinks. The passes must all finish before
 * the rename, since each one reopens the file by its original path. Failures surface as
 * exceptions, so a failed pass leaves the file under its own name.
 */
#include "engine/shred.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "engine/io.h"

namespace morvane::vault {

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

struct stat lstat_or_throw(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw_errno(path.string());
  return st;
}

}  // namespace

IoError shred_target_error(const IoError& deletion, const IoError& rename) {
  return IoError(IoKind::Other,
                 "Failed to delete shred target: " + deletion.message() + " (rename failed: " + rename.message() + ")");
}

IoError shred_temp_error(const fs::path& new_path, const IoError& deletion) {
  return IoError(IoKind::Other, "Failed to delete shredded temp file " + new_path.string() + ": " + deletion.message());
}

void shred_overwrite(const fs::path& path, std::span<const uint8_t, kShredBlock> block) {
  struct stat before = lstat_or_throw(path);
  // O_NOFOLLOW and the inode check make sure the pass lands on the file that
  // was inspected, never on whatever a link or a swapped name points to.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno(path.string());
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(path.string());
  if (!S_ISREG(st.st_mode) || st.st_ino != before.st_ino || st.st_dev != before.st_dev) {
    throw ArchiveError(IoError(IoKind::InvalidInput, "Not a regular file: " + path.string()));
  }
  const uint64_t length = uint64_t(st.st_size);
  for (uint64_t off = 0; off < length;) {
    // The last write is cut to what remains, so the file never grows: with a 4096-byte block,
    // 10000 bytes go as 4096, 4096 and 1808.
    size_t n = size_t(std::min<uint64_t>(block.size(), length - off));
    file.pwrite_all(block.data(), n, off);
    off += n;
  }
  // Syncing per pass keeps a later pass from merely replacing this one in the page cache.
  file.sync();
  file.close();
}

void shred_file(const fs::path& path) {
  struct stat st = lstat_or_throw(path);
  // A link is removed itself; its target is left untouched.
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) throw_errno(path.string());
    return;
  }
  if (!S_ISREG(st.st_mode)) throw ArchiveError(IoError(IoKind::InvalidInput, "Not a regular file: " + path.string()));
  if (st.st_size == 0) {
    if (::unlink(path.c_str()) != 0) throw_errno(path.string());
    return;
  }

  std::array<uint8_t, kShredBlock> block{};
  shred_overwrite(path, block);
  block.fill(0xFF);
  shred_overwrite(path, block);
  // Filled once, so the same random block repeats along the whole file.
  fill_random(block.data(), block.size());
  shred_overwrite(path, block);

  fs::path dir = path.parent_path();
  // A bare file name has an empty parent; the rename must stay in the file's own directory.
  if (dir.empty()) dir = ".";
  std::string name = random_name();
  fs::path target = dir / name;
  // RENAME_NOREPLACE closes the gap between probing a name and taking it:
  // a file that appears there meanwhile is never replaced.
  int renamed;
  while ((renamed = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)) != 0 &&
         errno == EEXIST) {
    name += "_";
    target = dir / name;
  }
  if (renamed != 0) {
    // Saved before unlink can overwrite errno; if deleting under the original name works, the
    // failed rename is not reported.
    IoError rename_error = IoError::from_errno(errno);
    if (::unlink(path.c_str()) == 0) return;
    throw ArchiveError(shred_target_error(IoError::from_errno(errno), rename_error));
  }
  if (::unlink(target.c_str()) != 0) throw ArchiveError(shred_temp_error(target, IoError::from_errno(errno)));
}

}  // namespace morvane::vault
