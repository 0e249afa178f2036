// Reads arbitrary bytes as a cpio archive through the shared walk: entries
// come at their declared sizes (a symbolic link's data is its target, a hard
// link has none and names the entry that has) or the walk ends in the
// reader's own error.
#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "formats/cpio/cpio.h"
#include "formats/fuzz_walk.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvane::base::MemoryReader in({data, size});
  fuzz::check(
      {data, size}, [&] { return std::make_unique<cpio::CpioReader>(in); },
      [](size_t, const Entry& e, uint64_t got, uint32_t) {
        if (got != e.size) fuzz::finding("bytes delivered differ from the entry's size", e);
        if (e.type == EntryType::Symlink && e.link_target.size() != e.size)
          fuzz::finding("link target differs from the link's data", e);
        // A hard link carries no data: its content is that of the name it gives.
        if (e.type == EntryType::Hardlink && (e.size != 0 || e.link_target.empty()))
          fuzz::finding("hard link without the name of its content", e);
      });
  return 0;
}
