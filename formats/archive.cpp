#include "formats/archive.h"

#include <vector>

namespace morvane::formats {

void ArchiveReader::read_to(const DataSink& sink) {
  std::vector<uint8_t> buf(64 * 1024);
  for (size_t n; (n = read_data(buf)) > 0;) sink({buf.data(), n});
}

}  // namespace morvane::formats
