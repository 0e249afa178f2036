// Reads arbitrary bytes as an LHA archive through the shared walk (from an
// in-memory file): entries come at their declared sizes or the walk ends in
// the reader's own error.
#include <cstddef>
#include <cstdint>

#include "formats/fuzz_walk.h"
#include "formats/lha/lha.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("lha_fuzz");
  const auto& path = file.hold({data, size});
  fuzz::check({data, size}, [&] { return std::make_unique<lha::LhaReader>(path); });
  return 0;
}
