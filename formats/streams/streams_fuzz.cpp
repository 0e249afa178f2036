// Feeds arbitrary bytes to every stream decoder: the first byte picks the
// kind, the rest is the compressed input. Decoding must end in data or a
// FormatError, within the fuzzer's memory budget with the production
// limits; output is cut at 64 MiB to bound the time.
#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "formats/streams/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::formats;
  if (size < 1) return 0;
  auto kind = streams::StreamKind(data[0] % 8);
  morvane::base::MemoryReader in({data + 1, size - 1});
  streams::DecoderOptions o;
  o.input_buffer = 1 + data[0] / 8 * 97;  // vary buffer boundaries too
  try {
    auto d = streams::make_decoder(kind, in, o);
    uint8_t buf[4096];
    // Decoded output can be huge for tiny input; stop after 64 MiB.
    for (size_t total = 0; total < (64u << 20);) {
      size_t r = d->read_some(buf, sizeof buf);
      if (r == 0) break;
      total += r;
    }
  } catch (const FormatError&) {
  }
  return 0;
}
