/*
 * Feeds one buffer to a fresh hasher and returns the digest.
 */
#include "engine/hash.h"

namespace morvane::vault {

Blake3Digest blake3(std::span<const uint8_t> data) {
  Blake3Hasher h;
  h.update(data);
  return h.finalize();
}

}  // namespace morvane::vault
