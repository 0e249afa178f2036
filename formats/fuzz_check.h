// The check every archive-reader fuzz target makes: walk the entries, read
// each file to its end, and require that a file delivers exactly its
// declared size and that nothing but the reader's own errors comes out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/error.h"
#include "formats/archive.h"

namespace morvane::formats::fuzzing {

// Bounds a run: at most `max_entries` entries and `max_bytes` per entry
// (a hostile header can declare gigabytes of zeros).
inline void check_reader(ArchiveReader& r, size_t max_entries = 256, uint64_t max_bytes = 8u << 20) {
  std::vector<uint8_t> buf(64 * 1024);
  Entry e;
  for (size_t i = 0; i < max_entries && r.next_entry(e); ++i) {
    if (e.type != EntryType::File || e.size > max_bytes) continue;
    uint64_t total = 0;
    for (size_t n; (n = r.read_data(buf)) > 0;) total += n;
    if (total != e.size) std::abort();  // short or long data reported as success
  }
}

// Runs `body`; the reader's FormatError and the engine's errors are the
// only exceptions allowed out.
template <typename Body>
void expect_reader_errors_only(Body body) {
  try {
    body();
  } catch (const FormatError&) {
  } catch (const vault::ArchiveError&) {
  }
}

}  // namespace morvane::formats::fuzzing
