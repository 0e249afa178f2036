/*
 * Turns pull reads into pushes to a sink, at most 64 KiB at a time.
 */
#include "formats/archive.h"

#include <vector>

namespace morvane::formats {

void ArchiveReader::read_to(const DataSink& sink) {
  constexpr size_t kSize = 64 * 1024;
  // Left uninitialized: the sink sees only the n bytes read_data() reported.
  if (!read_buffer_) read_buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kSize);
  const std::span<uint8_t> buf(read_buffer_.get(), kSize);
  for (size_t n; (n = read_data(buf)) > 0;) sink({buf.data(), n});
}

}  // namespace morvane::formats
