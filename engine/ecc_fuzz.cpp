// Hostile shard sets for the parity decoder. The first byte picks the mode:
//  - even: arbitrary slots (any level code, up to 39 slots, any lengths and
//    contents, any payload length) go to the decoder, which may only throw
//    EccError;
//  - odd: a payload is encoded at a level, the shards of a lost-shard mask
//    are dropped, and the rebuild must give the payload back exactly when no
//    more shards are lost than the level has parity, and an EccError
//    otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/ecc.h"

using namespace morvane::vault;
using namespace morvane::base;

namespace {

// Reads bytes from the fuzz input, zeros once it runs out.
struct Cursor {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
};

void hostile_slots(Cursor in) {
  const auto level = static_cast<EccLevel>(in.byte());
  const size_t count = in.byte() % 40;
  const uint64_t payload_len = uint64_t(in.byte()) << 8 | in.byte();
  std::vector<std::vector<uint8_t>> storage(count);
  std::vector<EccShardSlot> slots(count);
  for (size_t s = 0; s < count; ++s) {
    const uint8_t flags = in.byte();
    if (!(flags & 1)) continue;
    storage[s].resize(in.byte() * ((flags & 2) ? 16u : 1u));
    for (auto& b : storage[s]) b = in.byte();
    slots[s] = std::span<const uint8_t>(storage[s]);
  }
  try {
    auto payload = ecc_rebuild_payload(slots, level, payload_len);
    if (payload.size() != payload_len) std::abort();
  } catch (const EccError&) {
  }
}

void round_trip(Cursor in) {
  const auto level = static_cast<EccLevel>(in.byte() % 3);
  const uint32_t lost = uint32_t(in.byte()) << 8 | in.byte();
  const std::vector<uint8_t> payload(in.p, in.p + in.left);
  const auto shards = ecc_encode(payload, level);
  if (shards.size() != (payload.empty() ? 0 : ecc_total_shard_count(level))) std::abort();
  if (payload.empty()) return;
  std::vector<EccShardSlot> slots;
  size_t dropped = 0;
  for (size_t s = 0; s < shards.size(); ++s) {
    if ((lost >> s) & 1) {
      slots.emplace_back(std::nullopt);
      ++dropped;
    } else {
      slots.emplace_back(std::span<const uint8_t>(shards[s]));
    }
  }
  try {
    if (ecc_rebuild_payload(slots, level, payload.size()) != payload) std::abort();
    if (dropped > ecc_parity_shard_count(level)) std::abort();
  } catch (const EccError&) {
    if (dropped <= ecc_parity_shard_count(level)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Cursor rest{data + 1, size - 1};
  if (data[0] % 2 == 0) {
    hostile_slots(rest);
  } else {
    round_trip(rest);
  }
  return 0;
}
