/*
 * Computes the keyed 128-bit hash. siphash128 mixes the key into four state words, compresses the
 * message in eight-byte blocks, then finalizes the same state twice, once for each output half.
 */
#include "app/assets/siphash.h"

#include <bit>

namespace morvane::app {
namespace {

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  void compress(uint64_t m, int c) {
    v3 ^= m;
    rounds(c);
    v0 ^= m;
  }
  uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Assembles bytes by shifting, so the result does not depend on the machine's byte order. n is at
// most 8; zero bytes give 0.
uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

Hash128 siphash128(uint64_t k0, uint64_t k1, std::string_view data, int c_rounds, int d_rounds) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // 128-bit output mode

  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  size_t i = 0;
  // Takes whole blocks only. An 8-byte message still gets a second block, which holds just its
  // length.
  for (; i + 8 <= n; i += 8) s.compress(load_le(p + i, 8), c_rounds);
  // Last block: the remaining bytes, with the length's low byte on top.
  s.compress(load_le(p + i, n - i) | (uint64_t{n & 0xff} << 56), c_rounds);

  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  const uint64_t h1 = s.fold();
  // The second half continues from the state that produced h1, so these steps cannot be reordered.
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  return {h1, s.fold()};
}

}  // namespace morvane::app
