/*
 * Uses a fresh incremental hasher, so both routes share one implementation.
 */
#include "base/hash.h"

namespace morvane::base {

Blake3Digest blake3(std::span<const uint8_t> data) {
  Blake3Hasher h;
  h.update(data);
  return h.finalize();
}

}  // namespace morvane::base
