// Reads an arbitrary byte string as a UDIF disk image through the shared
// walk, once as partition dumps (the container alone) and once through its
// file system: entries come at their declared sizes or the walk ends in the
// reader's own error.
#include <cstddef>
#include <cstdint>

#include "formats/dmg/dmg.h"
#include "formats/fuzz_walk.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool fs : {false, true})
    fuzz::check({data, size}, [&] {
      return dmg::open_dmg(zip::memory_source({data, size}), {.read_file_system = fs});
    });
  return 0;
}
