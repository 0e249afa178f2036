// RPM packages: the lead, the signature header and the main header are
// passed over (their counts and sizes bounded by the file), the payload's
// compression is recognised by its magic (gzip, xz, Zstandard, bzip2) and
// the decoded payload is read as a newc/crc cpio archive.
//
// No header tag is interpreted and no digest or signature is verified; the
// decoders' own checks (gzip CRC-32, xz check, zstd and bzip2 checksums) and
// the cpio reader's checks still apply, and the payload is decoded to its
// end once the cpio trailer is reached, so a damaged tail is an error.
// Entry names lose every leading "./"; an entry whose name is then empty
// (the package root) is passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::rpm {

// Its row of the format catalogue.
extern const FormatInfo kRpmFormat;

// Decoder memory cap (xz dictionary, zstd window) for a payload.
inline constexpr uint64_t kMaxDecoderMemory = 1ull << 30;

class RpmReader final : public ArchiveReader {
 public:
  // Opens the package at `path` and finds its payload. Throws FormatError
  // with "Invalid RPM file: {}", "Not a valid RPM package (missing RPM
  // magic)", "Invalid RPM header: {}", "Missing RPM payload: {}" or
  // "Unsupported RPM payload compression format"; the file's own open
  // error passes through.
  explicit RpmReader(const std::filesystem::path& path);
  ~RpmReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;

  // The file offset where the payload starts.
  uint64_t payload_offset() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<ArchiveReader> open_rpm(const std::filesystem::path& path);

}  // namespace morvane::formats::rpm
