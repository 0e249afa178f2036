// Reads an arbitrary byte string as a compound file: every stream is read
// to its end and must deliver exactly its declared size; only the reader's
// own errors may come out.
#include <cstddef>
#include <cstdint>

#include "formats/cfb/cfb.h"
#include "formats/fuzz_check.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::expect_reader_errors_only([&] {
    auto r = cfb::open_cfb(std::span(data, size));
    fuzzing::check_reader(*r);
  });
  return 0;
}
