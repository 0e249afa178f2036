// One entry of a ZIP archive as its central directory describes it: what
// the reader finds and what the writer copies when it takes an entry over
// from another archive as it is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::formats::zip {

enum class Encryption : uint8_t { None, ZipCrypto, Aes };

struct ZipEntryInfo {
  std::string raw_name;  // the stored name bytes
  std::string name;      // decoded (UTF-8 flag, Unicode path field, else CP437)
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;  // the real method (for AES, the one inside the AES field)
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;  // stored bytes, encryption headers included
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;  // from the start of the archive's own bytes
  uint32_t external_attributes = 0;
  uint16_t internal_attributes = 0;
  std::string central_extra;        // the central record's extra-field block as stored
  std::optional<int64_t> mtime_ns;  // extended timestamp or NTFS field when present, else DOS time (as UTC)
  Encryption encryption = Encryption::None;
  uint8_t aes_strength = 0;  // 1, 2, 3 for 128/192/256-bit keys
  uint16_t aes_version = 0;  // 1 (AE-1: CRC kept) or 2 (AE-2: CRC not stored)
  std::string comment;

  // A name ending in a separator, or the MS-DOS folder attribute alone as
  // some Windows tools write it (an entry with data stays a file, so
  // nothing is lost, and so does one whose Unix mode says otherwise).
  bool is_dir() const;
  bool encrypted() const { return encryption != Encryption::None; }
  // Unix permission and type bits when the entry was made on a Unix host.
  std::optional<uint32_t> unix_mode() const;
  bool is_symlink() const;
};

}  // namespace morvane::formats::zip
