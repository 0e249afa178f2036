// HFS+/HFSX volumes through libfshfs and APFS containers through
// libfsapfs, walked depth-first as ArchiveReader entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "formats/archive.h"
#include "formats/dmg/udif.h"

namespace morvane::formats::dmg {

class Volume {
 public:
  virtual ~Volume() = default;
  // The next entry of the depth-first walk (folders before what they hold);
  // false at the end. Names holding a NUL (the HFS+ metadata folders) are
  // passed over with everything below them.
  virtual bool next(Entry& entry) = 0;
  // The current file's data; 0 at its end.
  virtual size_t read(uint8_t* p, size_t n) = 0;
  // Starts the walk again from the root.
  virtual void rewind() = 0;
};

// Opens the file system in the decoded partition image at `image`.
// Throws FormatError ("HFS+ error: {}", "APFS error: {}", "unsupported: {}").
std::unique_ptr<Volume> open_volume(const std::filesystem::path& image, PartitionKind kind);

}  // namespace morvane::formats::dmg
