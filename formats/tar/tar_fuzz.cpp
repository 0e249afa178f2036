// Feeds arbitrary bytes to the tar reader, plain or behind a stream decoder
// (the first byte picks which). Every entry is read to its end; the walk
// must end in entries or a FormatError, within bounded memory and output.
#include <cstddef>
#include <cstdint>

#include "formats/tar/tar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::formats;
  if (size < 1) return 0;
  morvane::vault::MemoryReader file({data + 1, size - 1});
  std::unique_ptr<streams::Decoder> decoder;
  morvane::vault::InputStream* source = &file;
  unsigned pick = data[0] % 8;
  try {
    if (pick > 0) {
      streams::DecoderOptions o;
      o.memory_limit = 64 << 20;
      decoder = streams::make_decoder(streams::StreamKind(pick - 1), file, o);
      source = decoder.get();
    }
    tar::TarReader reader(*source);
    Entry e;
    uint8_t buf[8192];
    size_t total = 0;  // decoded output can be huge for tiny input
    while (total < (64u << 20) && reader.next_entry(e)) {
      for (size_t n; total < (64u << 20) && (n = reader.read_data(buf)) > 0;) total += n;
    }
  } catch (const FormatError&) {
  }
  return 0;
}
