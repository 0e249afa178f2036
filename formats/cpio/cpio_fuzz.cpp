// Reads arbitrary bytes as a cpio archive. Every entry is read to its end
// and must deliver exactly its declared size; only FormatError may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/cpio/cpio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::formats;
  morvane::vault::MemoryReader in({data, size});
  try {
    cpio::CpioReader r(in);
    Entry e;
    uint8_t buf[4096];
    while (r.next_entry(e)) {
      uint64_t total = 0;
      for (size_t n; (n = r.read_data(buf)) > 0;) total += n;
      if (total != e.size) std::abort();
      if (e.type == EntryType::Symlink && e.link_target.size() != e.size) std::abort();
    }
  } catch (const FormatError&) {
  }
  return 0;
}
