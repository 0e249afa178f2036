// The self-extractor's ZIP reader on arbitrary payloads: it either refuses
// the payload or an entry with PayloadError, or delivers exactly the bytes
// the directory records for that entry (the reader checks the CRC-32).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sfx/payload_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("sfx_payload_fuzz", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  try {
    morvane::sfx::PayloadZip zip(in, 0, size);
    for (const auto& e : zip.entries()) {
      uint64_t got = 0;
      try {
        zip.read(e, [&](std::span<const uint8_t> piece) { got += piece.size(); });
      } catch (const morvane::sfx::PayloadError&) {
        continue;
      }
      if (got != e.size) std::abort();
    }
  } catch (const morvane::sfx::PayloadError&) {
  }
  return 0;
}
