// Reads an arbitrary byte string as a ZIP archive: the directory, then up to
// 64 entries, each decoded up to 1 MiB (with a password when encrypted),
// so every run stays bounded in time and memory. Only the reader's own
// errors may come out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/error.h"
#include "formats/zip/reader.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zip::ZipReader r(zip::memory_source({data, size}));
    std::vector<uint8_t> buf(64 * 1024);
    for (size_t i = 0; i < r.size() && i < 64; ++i) {
      try {
        auto s = r.open_entry(i, r.entry(i).encrypted() ? std::optional<std::string_view>("pw") : std::nullopt);
        size_t total = 0;
        while (total < (1u << 20)) {
          size_t k = s->read_some(buf.data(), buf.size());
          if (k == 0) break;
          total += k;
        }
      } catch (const FormatError&) {
      } catch (const morvane::vault::ArchiveError&) {
      }
    }
  } catch (const FormatError&) {
  } catch (const morvane::vault::ArchiveError&) {
  }
  return 0;
}
