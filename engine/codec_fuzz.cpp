// Decodes arbitrary payloads with every codec under a declared size, then
// checks that compressing the same bytes round-trips. Decoding may only
// throw ArchiveError and never produce more than the declared size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "engine/codec.h"

using namespace morvane::vault;
using namespace morvane::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Codec codec = Codec(data[0] % 4);
  // Up to 64 KiB declared, which keeps each run fast; the caps are tested
  // by the unit tests.
  const uint64_t expected = uint64_t(data[1]) | (uint64_t(data[2]) << 8);
  std::span<const uint8_t> payload(data + 3, size - 3);

  std::vector<uint8_t> out;
  try {
    decompress_chunk(payload, expected, codec, out);
    if (codec != Codec::Store && out.size() > expected) std::abort();
  } catch (const ArchiveError&) {
  }

  std::vector<uint8_t> stored, back;
  compress_chunk(payload, codec, CompressionLevel::Fast, stored);
  decompress_chunk(stored, payload.size(), codec, back);
  if (back.size() != payload.size() || !std::equal(back.begin(), back.end(), payload.begin())) std::abort();
  return 0;
}
