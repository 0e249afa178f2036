// Feeds arbitrary bytes to the tar reader, plain or behind a stream decoder
// (the first byte picks which), with the production limits, through the
// walk the programs use: entries come at their declared sizes (sparse holes
// included) or the walk ends in a FormatError.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/io.h"
#include "formats/fuzz_walk.h"
#include "formats/tar/tar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::formats;
  if (size < 1) return 0;
  morvane::base::MemoryReader file({data + 1, size - 1});
  std::unique_ptr<streams::Decoder> decoder;
  morvane::base::InputStream* source = &file;
  unsigned pick = data[0] % 8;
  try {
    if (pick > 0) {
      decoder = streams::make_decoder(streams::StreamKind(pick - 1), file);
      source = decoder.get();
    }
    tar::TarReader reader(*source);
    fuzz::walk(reader, fuzz::choices_of({data, size}));
  } catch (const FormatError&) {
  } catch (const morvane::base::ArchiveError& err) {
    fuzz::io_error_finding(err);
  }
  return 0;
}
