/*
 * Builds and queries perfect-hash layouts. phf_build draws seeds one after another and hands each
 * to phf_layout_for_seed, which sorts the keys into buckets and searches for a displacement pair
 * for each bucket. phf_slot repeats the same hash and arithmetic at lookup time, so the two sides
 * must change together, and tables already generated must then be rebuilt.
 */
#include "app/assets/phf.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "app/assets/siphash.h"

namespace morvane::app {

PhfHashes phf_hash(std::string_view key, uint64_t seed) {
  const Hash128 h = siphash128(0, seed, key, 1, 3);
  // The upper half of h1 picks the bucket, its lower half is f1, and the low half of h2 is f2; the
  // rest of h2 is unused.
  return {static_cast<uint32_t>(h.h1 >> 32), static_cast<uint32_t>(h.h1), static_cast<uint32_t>(h.h2)};
}

namespace {
// The sum wraps at 32 bits before the caller takes the remainder. For f1 = 3, f2 = 5 and the pair
// (2, 1) it is 1 + 6 + 5 = 12, which is slot 2 of 10.
uint32_t displace(const PhfHashes& h, Displacement d) { return d.d2 + h.f1 * d.d1 + h.f2; }
}  // namespace

size_t phf_slot(std::string_view key, uint64_t seed, std::span<const Displacement> displacements, size_t entries) {
  const PhfHashes h = phf_hash(key, seed);
  const Displacement d = displacements[h.g % displacements.size()];
  return displace(h, d) % entries;
}

// Advances the caller's state, so repeated calls give a repeatable sequence.
uint64_t phf_next_seed(uint64_t& state) {
  // splitmix64
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PhfLayout> phf_layout_for_seed(std::span<const std::string_view> keys, uint64_t seed) {
  const size_t n = keys.size();
  if (n == 0) return std::nullopt;
  const size_t buckets_n = (n + 4) / 5;
  std::vector<PhfHashes> hashes;
  hashes.reserve(n);
  for (auto k : keys) hashes.push_back(phf_hash(k, seed));

  std::vector<std::vector<size_t>> buckets(buckets_n);
  for (size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_n].push_back(i);
  // Largest buckets first: they are the hardest to place.
  std::vector<size_t> order(buckets_n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout layout{seed, std::vector<Displacement>(buckets_n, Displacement{0, 0}), std::vector<size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<size_t> slots;
  for (size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    slots.resize(members.size());
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        const Displacement d{d1, d2};
        bool fits = true;
        // A pair fits only if each member lands in a free slot and no two members of this bucket
        // share one. Nothing is marked as taken until the whole bucket fits.
        for (size_t m = 0; m < members.size() && fits; ++m) {
          slots[m] = displace(hashes[members[m]], d) % n;
          if (taken[slots[m]]) fits = false;
          for (size_t e = 0; e < m && fits; ++e)
            if (slots[e] == slots[m]) fits = false;
        }
        if (!fits) continue;
        for (size_t m = 0; m < members.size(); ++m) {
          taken[slots[m]] = true;
          layout.slot_of_key[members[m]] = slots[m];
        }
        layout.displacements[b] = d;
        placed = true;
      }
    }
    // One bucket without a pair spoils the seed. Equal keys share a bucket and a slot under each
    // seed, so duplicates end in phf_build's runtime_error.
    if (!placed) return std::nullopt;
  }
  return layout;
}

PhfLayout phf_build(std::span<const std::string_view> keys, uint64_t first_seed) {
  if (keys.empty()) throw std::invalid_argument("a perfect-hash table needs at least one key");
  uint64_t state = first_seed;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (auto layout = phf_layout_for_seed(keys, phf_next_seed(state))) return std::move(*layout);
  }
  throw std::runtime_error("no perfect-hash layout found (are the keys distinct?)");
}

}  // namespace morvane::app
