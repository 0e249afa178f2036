// Reads arbitrary bytes as an ISO 9660 image (through an in-memory file,
// since the reader seeks). Every entry is read to its end and must deliver
// exactly its declared size; only FormatError may come out. Output is capped
// so overlapping extents cannot make a run endless.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/iso/iso.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::formats;
  int fd = memfd_create("iso_fuzz", 0);
  if (fd < 0 || write(fd, data, size) != ssize_t(size)) std::abort();
  try {
    iso::IsoReader r("/proc/self/fd/" + std::to_string(fd));
    Entry e;
    uint8_t buf[8192];
    uint64_t all = 0;
    for (int i = 0; i < 10000 && all < (64u << 20) && r.next_entry(e); ++i) {
      uint64_t total = 0;
      for (size_t n; (n = r.read_data(buf)) > 0;) total += n;
      if (total != e.size) std::abort();
      all += total;
    }
  } catch (const FormatError&) {
  }
  close(fd);
  return 0;
}
