// Reads an arbitrary byte string as a cabinet through the shared walk:
// entries come at their declared sizes or the walk ends in the reader's
// own error.
#include <cstddef>
#include <cstdint>

#include "formats/cab/cab.h"
#include "formats/fuzz_walk.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check({data, size}, [&] { return cab::open_cab(zip::memory_source({data, size})); });
  return 0;
}
