// The walk every reader's fuzz target shares: it drives an ArchiveReader as
// the programs do (next entry, read its data to the end, skip it, or stop
// part way; go on after a failed entry) and checks what the reader claims,
// not only that it does not crash:
//   - an entry read to its end without an error delivered exactly its size;
//   - the caller's own check (a checksum the format records) holds;
//   - only the reader's documented errors come out.
// Work per input is bounded (entries, output bytes, failures) so that one
// input stays within the fuzzer's time limit; memory is not capped here:
// the readers' production limits must keep it within the fuzzer's budget.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/error.h"
#include "formats/archive.h"

namespace morvane::formats::fuzz {

struct WalkBounds {
  size_t max_entries = 4096;
  uint64_t max_output = 64ull << 20;
  int max_failures = 32;
};

[[noreturn]] inline void finding(const char* what, const Entry& e) {
  std::fprintf(stderr, "fuzz check failed: %s (entry \"%s\", size %llu)\n", what, e.path.c_str(),
               static_cast<unsigned long long>(e.size));
  std::abort();
}

// Picks how each entry is treated from the input's own bytes, so that the
// same input is always walked the same way.
inline uint64_t choices_of(std::span<const uint8_t> input) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < input.size() && i < 256; ++i) h = (h ^ input[i]) * 1099511628211ull;
  return h;
}

// Runs the walk; `on_complete(index, entry, bytes, crc32)` is called for each
// entry whose data was read to its end without an error (index counts the
// next_entry calls). Returns the number of entries seen.
template <class OnComplete>
size_t walk(ArchiveReader& reader, uint64_t choices, OnComplete on_complete, WalkBounds bounds = {}) {
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t output = 0;
  int failures = 0;
  size_t index = 0;
  for (; index < bounds.max_entries; ++index) {
    Entry e;
    try {
      if (!reader.next_entry(e)) break;
    } catch (const FormatError&) {
      if (++failures > bounds.max_failures) break;
      continue;
    } catch (const vault::ArchiveError&) {
      if (++failures > bounds.max_failures) break;
      continue;
    }
    const unsigned how = choices & 3;
    choices = (choices >> 2) | (choices << 62);
    if (how == 0) continue;  // the next call passes over the data
    // Small reads find faults at buffer edges that whole blocks hide.
    const size_t step = how == 2 ? 1 + size_t(choices % 5000) : buffer.size();
    try {
      uint64_t got = 0;
      uint32_t crc = 0;
      for (;;) {
        if (output >= bounds.max_output) return index;
        size_t k = reader.read_data({buffer.data(), step});
        if (k > step) finding("read_data returned more than asked", e);
        if (k == 0) break;
        crc = uint32_t(crc32_z(crc, buffer.data(), k));
        got += k;
        output += k;
        if (how == 3) break;  // stop part way: the next entry must still come right
      }
      if (how == 3) continue;
      if (e.type == EntryType::File && got != e.size) finding("bytes delivered differ from the entry's size", e);
      on_complete(index, e, got, crc);
    } catch (const FormatError&) {
      if (++failures > bounds.max_failures) break;
    } catch (const vault::ArchiveError&) {
      if (++failures > bounds.max_failures) break;
    }
  }
  return index;
}

}  // namespace morvane::formats::fuzz
