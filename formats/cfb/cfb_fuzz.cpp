// Reads an arbitrary byte string as a compound file through the shared
// walk: streams come at their declared sizes or the walk ends in the
// reader's own error.
#include <cstddef>
#include <cstdint>

#include "formats/cfb/cfb.h"
#include "formats/fuzz_walk.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check({data, size}, [&] { return cfb::open_cfb(std::span(data, size)); });
  return 0;
}
