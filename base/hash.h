// BLAKE3 digests of chunks and files.
//
// A thin layer over the official C implementation (SIMD kernels chosen at run
// time). Blake3Hasher is a plain value: one per thread, no shared state.
#pragma once

#include <blake3.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::base {

inline constexpr size_t kDigestSize = 32;
using Blake3Digest = std::array<uint8_t, kDigestSize>;

// Incremental hasher; update() any number of times, then finalize().
class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&state_); }
  void update(const void* p, size_t n) { blake3_hasher_update(&state_, p, n); }
  void update(std::span<const uint8_t> s) { update(s.data(), s.size()); }
  // Does not change the state: more input may follow.
  Blake3Digest finalize() const {
    Blake3Digest d;
    blake3_hasher_finalize(&state_, d.data(), d.size());
    return d;
  }
  void reset() { blake3_hasher_reset(&state_); }

 private:
  blake3_hasher state_;
};

// Digest of one whole buffer.
Blake3Digest blake3(std::span<const uint8_t> data);
inline Blake3Digest blake3(const void* p, size_t n) { return blake3({static_cast<const uint8_t*>(p), n}); }

}  // namespace morvane::base
