// Feeds arbitrary bytes to the 7z reader as an archive: it must fail with a
// FormatError or read to the end, within bounded memory and time.
#include <cstddef>
#include <cstdint>

#include "engine/error.h"
#include "formats/sevenzip/reader.h"

using namespace morvane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sevenzip::ReaderLimits limits;
  // Tighter than the defaults, so that one input stays within the fuzzer's
  // memory and time limits.
  limits.max_header_size = 4 << 20;
  limits.max_entries = 1 << 16;
  limits.max_dictionary = 16 << 20;
  limits.max_kdf_cycles_power = 8;
  constexpr uint64_t kMaxOutput = 64 << 20;
  try {
    sevenzip::SevenZipReader reader(std::make_unique<sevenzip::MemorySource>(std::span(data, size)), "pw", limits);
    Entry e;
    uint64_t total = 0;
    uint8_t buf[65536];
    while (reader.next_entry(e) && total < kMaxOutput) {
      for (size_t n; total < kMaxOutput && (n = reader.read_data(buf)) > 0;) total += n;
    }
  } catch (const FormatError&) {
  } catch (const morvane::vault::ArchiveError&) {
  }
  return 0;
}
