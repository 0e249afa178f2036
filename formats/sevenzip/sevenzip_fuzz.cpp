// Feeds arbitrary bytes to the 7z reader as an archive, with the production
// limits and a password, through the walk the programs use: it must fail
// with a FormatError or deliver every entry at its declared size, within
// the fuzzer's memory budget. The listing is taken as the programs take it.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "formats/fuzz_walk.h"
#include "formats/sevenzip/reader.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    sevenzip::SevenZipReader reader(std::make_unique<sevenzip::MemorySource>(std::span(data, size)), "pw");
    // The listing, as the programs show it (its first entries: the whole
    // table was parsed, and charged to its budget, already).
    for (size_t i = 0; i < *reader.entry_count() && i < 65536; ++i) {
      Entry e = reader.entry(i);
      if (e.type == EntryType::File && e.path.size() > 3 * sevenzip::kMaxNameBytes)
        fuzz::finding("name beyond the limit", e);
    }
    fuzz::walk(reader, fuzz::choices_of({data, size}));
  } catch (const FormatError&) {
  } catch (const morvane::base::ArchiveError& err) {
    fuzz::io_error_finding(err);
  }
  return 0;
}
