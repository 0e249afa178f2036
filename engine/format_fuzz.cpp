// Feeds arbitrary bytes to every record reader. Readers may only throw
// ArchiveError; anything else (a crash, a hang, an allocation sized by a
// declared count) is a finding.

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/io.h"
#include "engine/format.h"

using namespace morvane::vault;
using namespace morvane::base;

namespace {

template <class F>
void guarded(std::span<const uint8_t> data, F read) {
  MemoryReader in(data);
  try {
    read(in);
  } catch (const ArchiveError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, so one corpus covers them all.
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      guarded(rest, [](InputStream& in) { read_vault_header(in); });
      break;
    case 1:
      guarded(rest, [](InputStream& in) { read_kdf_params(in); });
      break;
    case 2:
      guarded(rest, [](InputStream& in) { read_chunk_header(in); });
      break;
    case 3:
      guarded(rest, [](InputStream& in) { read_ecc_params(in); });
      break;
    case 4:
      guarded(rest, [](InputStream& in) { read_ecc_block(in); });
      break;
    case 5:
      guarded(rest, [](InputStream& in) { read_chunk_table_row(in); });
      break;
    case 6:
      try {
        read_vault_index(rest);
      } catch (const ArchiveError&) {
      }
      break;
  }
  return 0;
}
