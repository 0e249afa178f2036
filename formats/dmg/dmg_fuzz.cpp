// Reads an arbitrary byte string as a UDIF disk image, once as partition
// dumps (the container alone) and once through its file system: every
// entry read to its end must deliver exactly its declared size; only the
// reader's own errors may come out.
#include <cstddef>
#include <cstdint>

#include "formats/dmg/dmg.h"
#include "formats/fuzz_check.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool fs : {false, true}) {
    fuzzing::expect_reader_errors_only([&] {
      auto r = dmg::open_dmg(zip::memory_source({data, size}), {.read_file_system = fs});
      fuzzing::check_reader(*r);
    });
  }
  return 0;
}
