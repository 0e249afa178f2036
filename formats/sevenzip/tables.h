// The 7z header's tables of folders and streams, as both the header's
// parser and the data's decoder see them.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "formats/sevenzip/coders.h"
#include "formats/sevenzip/format.h"

namespace morvane::formats::sevenzip {

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<uint32_t, uint32_t>> bind_pairs;  // (in index, out index)
  std::vector<uint32_t> packed;                           // in indexes fed by pack streams
  std::vector<uint64_t> unpack_sizes;                     // one per out stream
  std::optional<uint32_t> crc;
  size_t first_pack = 0;
  uint64_t num_substreams = 1;
  uint32_t main_out = 0;

  uint64_t unpack_size() const { return unpack_sizes[main_out]; }
  bool encrypted() const {
    return std::any_of(coders.begin(), coders.end(), [](const Coder& c) { return c.method == kMethodAes; });
  }
};

struct Streams {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<uint64_t> pack_offsets;  // absolute, filled after parsing
  std::vector<Folder> folders;
  std::vector<uint64_t> sub_sizes;
  std::vector<std::optional<uint32_t>> sub_crcs;
};

inline uint32_t crc32_of(uint32_t crc, const uint8_t* p, size_t n) { return uint32_t(crc32_z(crc, p, n)); }

}  // namespace morvane::formats::sevenzip
