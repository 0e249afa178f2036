// SipHash with a chosen number of compression and finalization rounds, in
// the 128-bit output mode of the reference implementation. The asset table's
// perfect hash uses SipHash-1-3; the round counts are parameters so that the
// published SipHash-2-4 vectors can check the code.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::app {

struct Hash128 {
  uint64_t h1;  // first output half
  uint64_t h2;  // second output half
};

Hash128 siphash128(uint64_t k0, uint64_t k1, std::string_view data, int c_rounds = 1, int d_rounds = 3);

}  // namespace morvane::app
