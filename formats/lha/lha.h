// LHA (LZH) archives over liblhasa: header levels 0 to 3, the -lh0- to
// -lh7-, -lz*- and -pm*- methods the library decodes, directory (-lhd-)
// and Unix symlink entries.
//
// The library cannot tell the end of an archive from a damaged header, so
// the reader tracks where each header starts: a header that fails to parse
// where the file goes on with anything but the zero end byte is an error.
// The stored CRC-16 of every entry is compared with its decoded data once
// the data has been read to the end. Names are the header's directory and
// file name, decoded as UTF-8 (invalid bytes become U+FFFD), with "\" turned
// into "/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::lha {

// Its row of the format catalogue.
extern const FormatInfo kLhaFormat;

class LhaReader final : public ArchiveReader {
 public:
  // Opens the archive at `path` and reads its first header. Throws
  // FormatError "Failed to read LZH archive: LHA decode error: {}" when
  // there is none; the file's own open error passes through.
  explicit LhaReader(const std::filesystem::path& path);
  ~LhaReader() override;

  // Later headers that cannot be read throw "LHA decode error: {}".
  bool next_entry(Entry& entry) override;
  // Throws FormatError: Unsupported "unsupported compression method" for a
  // method the library cannot decode; Corrupt for damaged data or a CRC
  // mismatch.
  size_t read_data(std::span<uint8_t> buffer) override;
  // Every entry decodes on its own, so extraction reads them on several
  // threads through forks that share the file.
  std::optional<uint64_t> part() override;
  std::unique_ptr<ArchiveReader> fork() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<ArchiveReader> open_lha(const std::filesystem::path& path);

}  // namespace morvane::formats::lha
