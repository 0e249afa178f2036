// Reads an arbitrary byte string as a cabinet: every entry is read to its
// end and must deliver exactly its declared size; only the reader's own
// errors may come out.
#include <cstddef>
#include <cstdint>

#include "formats/cab/cab.h"
#include "formats/fuzz_check.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::expect_reader_errors_only([&] {
    auto r = cab::open_cab(zip::memory_source({data, size}));
    fuzzing::check_reader(*r);
  });
  return 0;
}
