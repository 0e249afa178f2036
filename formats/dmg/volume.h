// HFS+/HFSX volumes through libfshfs and APFS containers through
// libfsapfs, walked depth-first as ArchiveReader entries.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/archive.h"
#include "formats/dmg/udif.h"

namespace morvane::formats::dmg {

class Volume {
 public:
  virtual ~Volume() = default;
  // The next entry of the depth-first walk (folders before what they hold);
  // false at the end. The HFS+ metadata folder at the root (its name holds
  // NULs) is passed over with everything below it. A folder met twice
  // (a catalog that loops) is an error.
  virtual bool next(Entry& entry) = 0;
  // The current file's data; 0 at its end.
  virtual size_t read(uint8_t* p, size_t n) = 0;
  // Starts the walk again from the root.
  virtual void rewind() = 0;
};

// Opens the file system in `image`, which must outlive the volume. Throws
// FormatError ("HFS+ error: {}", "APFS error: {}", "unsupported: {}"), or
// the image's own error when decoding it failed.
std::unique_ptr<Volume> open_volume(PartitionImage& image, PartitionKind kind);

}  // namespace morvane::formats::dmg
