// Perfect hashing for the tables compiled into the program (hash and
// displace). Keys hash with SipHash-1-3 (k0 = 0, k1 = the table's seed) into
// a bucket g and two values f1, f2; the bucket's displacement pair (d1, d2)
// places the key in slot (d2 + f1 * d1 + f2) mod n, computed in wrapping
// 32-bit arithmetic. A lookup costs one hash and one key comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvane::app {

struct Displacement {
  uint32_t d1;
  uint32_t d2;
};

struct PhfHashes {
  uint32_t g;
  uint32_t f1;
  uint32_t f2;
};

PhfHashes phf_hash(std::string_view key, uint64_t seed);

// The slot `key` would occupy; the caller compares the stored key.
size_t phf_slot(std::string_view key, uint64_t seed, std::span<const Displacement> displacements, size_t entries);

struct PhfLayout {
  uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<size_t> slot_of_key;  // slot of keys[i]
};

// One displacement pair per five keys, rounded up. Chooses a seed and pairs
// that give every key a slot of its own; keys must be distinct and not
// empty as a set. Deterministic for the same keys and first seed.
PhfLayout phf_build(std::span<const std::string_view> keys, uint64_t first_seed = 0x6d6f7276616e6531ULL);

// The layout for exactly this seed, or nothing when no pairs fit.
std::optional<PhfLayout> phf_layout_for_seed(std::span<const std::string_view> keys, uint64_t seed);

// Seeds to try, in order, from a starting state.
uint64_t phf_next_seed(uint64_t& state);

}  // namespace morvane::app
