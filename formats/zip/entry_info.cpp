/*
 * Tells folders and symlinks from other ZIP entries by name, size and attributes, using mode bits
 * only when a Unix host is recorded.
 */
#include "formats/zip/entry_info.h"

#include <sys/stat.h>

#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {

std::optional<uint32_t> ZipEntryInfo::unix_mode() const {
  if ((version_made_by >> 8) != kHostUnix) return std::nullopt;
  // The mode sits in the upper 16 bits: 0x81A40000 gives 0x81A4, a regular file with permissions
  // 0644.
  uint32_t mode = external_attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

bool ZipEntryInfo::is_dir() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  if (!(external_attributes & kDosDirectory) || uncompressed_size != 0) return false;
  auto m = unix_mode();
  return !m || S_ISDIR(*m);
}

bool ZipEntryInfo::is_symlink() const {
  auto m = unix_mode();
  return m && S_ISLNK(*m);
}

}  // namespace morvane::formats::zip
