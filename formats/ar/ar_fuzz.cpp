// Reads arbitrary bytes as an ar archive through the shared walk: members
// come at their declared sizes under a non-empty name that is not a folder,
// or the walk ends in the reader's own error.
#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "formats/ar/ar.h"
#include "formats/fuzz_walk.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvane::base::MemoryReader in({data, size});
  fuzz::check(
      {data, size}, [&] { return std::make_unique<ar::ArReader>(in); },
      [](size_t, const Entry& e, uint64_t, uint32_t) {
        if (e.path.empty() || e.path.back() == '/') fuzz::finding("member without a file name", e);
      });
  return 0;
}
