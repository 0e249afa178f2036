// Reads arbitrary bytes as a SquashFS image through the shared walk (from an
// in-memory file): entries come at their declared sizes under a non-empty
// name, or the walk ends in the reader's own error. The walk's output cap
// ends sparse files of huge declared size early.
#include <cstddef>
#include <cstdint>

#include "formats/fuzz_walk.h"
#include "formats/squashfs/squashfs.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("squashfs_fuzz");
  const auto& path = file.hold({data, size});
  fuzz::check(
      {data, size}, [&] { return std::make_unique<squashfs::SquashfsReader>(path); },
      [](size_t, const Entry& e, uint64_t, uint32_t) {
        if (e.path.empty()) fuzz::finding("entry without a name", e);
      });
  return 0;
}
