// RPM packages: the lead, the signature header and the main header are
// passed over (their counts and sizes bounded by the file), the payload's
// compression is recognised by its magic (gzip, xz, Zstandard, bzip2) and
// the decoded payload is read as a newc/crc cpio archive.
//
// Of the header tags only the digests are read: the main header's SHA-256,
// the payload's SHA-256 (as stored, compressed) and the MD5 of both, each
// checked where the package records it once the cpio trailer is reached and
// the payload has been read to the end of the file ("RPM digest mismatch:
// ..."). Signatures are not verified (that needs the packager's keys). The
// decoders' own checks (gzip CRC-32, xz check, zstd and bzip2 checksums)
// and the cpio reader's checks apply as well, so a damaged tail is an error.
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
  void watch_cancel(std::function<void()> check) override;
  // The payload's digests and its compressed stream's check come after
  // every file in it.
  bool checked_at_end() const override { return true; }

  // The file offset where the payload starts.
  uint64_t payload_offset() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<ArchiveReader> open_rpm(const std::filesystem::path& path);

}  // namespace morvane::formats::rpm
