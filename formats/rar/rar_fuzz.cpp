// Feeds arbitrary bytes to the UnRAR library through our wrapper, as the
// programs use it: each entry is tested (its data decoded and handed to a
// sink) or skipped, and the walk goes on after a failed entry. An entry
// tested without an error must have delivered exactly its size. The library
// opens archives by name only, so the input goes to a private file first.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/fuzz_walk.h"
#include "formats/rar/rar.h"

using namespace morvane::formats;

namespace {

const std::string& input_path() {
  static const std::string path = [] {
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/morvane_rar_fuzz_XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    return dir + "/input.rar";
  }();
  return path;
}

void write_input(const uint8_t* data, size_t size) {
  int fd = open(input_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    ssize_t k = write(fd, data + done, size - done);
    if (k <= 0) abort();
    done += size_t(k);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_input(data, size);
  uint64_t choices = fuzz::choices_of({data, size});
  try {
    rar::RarArchive archive(input_path(), rar::RarArchive::Mode::Extract, "pw");
    int failures = 0;
    for (int i = 0; i < 256; ++i) {
      Entry e;
      try {
        if (!archive.next_entry(e)) break;
        if ((choices & 1) == 0) {
          archive.skip();
        } else {
          uint64_t got = 0;
          archive.test([&](std::span<const uint8_t> block) { got += block.size(); });
          if ((e.type == EntryType::File || e.type == EntryType::Symlink) && e.size != rar::kUnknownSize &&
              got != e.size)
            fuzz::finding("bytes delivered differ from the entry's size", e);
        }
      } catch (const FormatError&) {
        if (++failures > 8) break;
      }
      choices = (choices >> 1) | (choices << 63);
    }
  } catch (const FormatError&) {
  }
  return 0;
}
