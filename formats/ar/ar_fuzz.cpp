// Reads arbitrary bytes as an ar archive. Every member is read to its end
// and must deliver exactly its declared size under a non-empty name; only
// FormatError may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/ar/ar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::formats;
  morvane::vault::MemoryReader in({data, size});
  try {
    ar::ArReader r(in);
    Entry e;
    uint8_t buf[4096];
    while (r.next_entry(e)) {
      if (e.path.empty() || e.path.back() == '/') std::abort();
      uint64_t total = 0;
      for (size_t n; (n = r.read_data(buf)) > 0;) total += n;
      if (total != e.size) std::abort();
    }
  } catch (const FormatError&) {
  }
  return 0;
}
