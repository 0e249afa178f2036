// Writing 7z archives.
//
// SevenZipWriter streams entries through an LZMA2 encoder straight into the
// output file: 32 bytes are reserved for the signature header, the packed
// folders follow, then the header (itself compressed with LZMA), and the
// signature header is written last. Only the header's records (names,
// sizes, CRCs, times) are kept in memory. Not solid by default: every
// entry with data is a folder of its own; in solid mode consecutive entries
// share a folder until close_block() or until the block would reach
// `solid_block_limit`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"

namespace morvane::formats::sevenzip {

struct WriterOptions {
  uint32_t preset = 6;  // LZMA2 preset; 6 gives an 8 MiB dictionary
  bool solid = false;
  uint64_t solid_block_limit = uint64_t(4) << 30;
  // Encoder threads: each compresses its own slice of a folder as an
  // independent LZMA2 chunk run (0: one per core).
  unsigned threads = 0;
  // The bytes of data the archive will hold, when known (0: not known). A
  // slice is four dictionaries long when there is data enough to give every
  // thread such slices; with less, slices shrink to the threads' share of
  // what is still to come, down to two dictionaries.
  uint64_t expected_bytes = 0;
  // Looked at while slices are compressed; a set flag stops the writer with
  // "Compression cancelled by user".
  const std::atomic<bool>* cancel = nullptr;
};

// Times beyond the modification time, which Entry carries.
struct EntryTimes {
  std::optional<int64_t> ctime_ns;  // creation
  std::optional<int64_t> atime_ns;  // last access
};

class SevenZipWriter final : public ArchiveWriter {
 public:
  // Writes from offset 0 of `file`, which must stay open until finish().
  explicit SevenZipWriter(base::File& file, WriterOptions options = {});
  ~SevenZipWriter() override;

  void begin_entry(const Entry& entry) override { begin_entry(entry, {}); }
  void begin_entry(const Entry& entry, const EntryTimes& times);
  void write_data(std::span<const uint8_t> data) override;
  void end_entry() override;
  // Ends the current solid block; the next entry starts a new one.
  void close_block();
  void finish() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::formats::sevenzip
