// Reads arbitrary bytes as an ISO 9660 image through the shared walk (from
// an in-memory file, since the reader seeks): entries come at their declared
// sizes or the walk ends in the reader's own error. The walk's output cap
// keeps overlapping extents from making a run endless.
#include <cstddef>
#include <cstdint>

#include "formats/fuzz_walk.h"
#include "formats/iso/iso.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("iso_fuzz");
  const auto& path = file.hold({data, size});
  fuzz::check({data, size}, [&] { return std::make_unique<iso::IsoReader>(path); });
  return 0;
}
