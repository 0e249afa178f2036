// Reads arbitrary bytes as an RPM package through the shared walk (from an
// in-memory file, since the reader seeks): entries come at their declared
// sizes under a name without a leading "./", or the walk ends in the
// reader's own error. The walk's output cap ends a bomb early.
#include <cstddef>
#include <cstdint>

#include "formats/fuzz_walk.h"
#include "formats/rpm/rpm.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("rpm_fuzz");
  const auto& path = file.hold({data, size});
  fuzz::check(
      {data, size}, [&] { return std::make_unique<rpm::RpmReader>(path); },
      [](size_t, const Entry& e, uint64_t, uint32_t) {
        if (e.path.empty() || e.path.starts_with("./")) fuzz::finding("name left unnormalised", e);
      });
  return 0;
}
