// ZIP archive reading: the central directory (with Zip64), per-entry data
// streams with decompression, decryption and checks, and the shared
// ArchiveReader interface on top.
//
// Opening reads only the end records and the central directory; entry data
// is read on demand through a small buffer, so memory is bounded by the
// directory's size (itself capped) and the codec windows, never by the
// entries' sizes. Faults throw FormatError:
//   Corrupt          "invalid Zip archive: ..." for structure, "Invalid
//                    checksum" for a CRC-32 mismatch at an entry's end
//   Unsupported      "unsupported Zip archive: ..." (methods, split sets)
//   PasswordRequired "unsupported Zip archive: Password required to decrypt file"
//   WrongPassword    "Invalid password"
//   Limit            a declared count or size beyond the named limits
// A failed AES authentication reads "Invalid checksum or wrong password:
// authentication code mismatch" so that callers that sort errors by their
// words find both.
//
// A ZipReader is used by one thread at a time; entry streams borrow it and
// must not outlive it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/format_row.h"
#include "formats/zip/entry_info.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {

// The ZIP row of the format catalogue.
extern const FormatInfo kZipFormat;

// Random access to the bytes of an archive.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t size() const = 0;
  // Reads up to n bytes at `offset`; fewer only at the end.
  virtual size_t read_at(void* p, size_t n, uint64_t offset) const = 0;
};

std::unique_ptr<ZipSource> file_source(base::File file);
// The bytes must outlive the source.
std::unique_ptr<ZipSource> memory_source(std::span<const uint8_t> bytes);

// The decoded bytes of one entry. Reading to the end checks the size, the
// CRC-32 (not for AE-2, which stores none) and the AES authentication code;
// a mismatch throws at the read that reaches the end, after every decoded
// byte has been returned.
class ZipEntryStream : public base::InputStream {
 public:
  ~ZipEntryStream() override;
  size_t read_some(void* p, size_t n) override;
  const ZipEntryInfo& info() const { return info_; }
  bool at_end() const { return done_; }

 private:
  friend class ZipReader;
  struct Layers;
  ZipEntryStream(const ZipEntryInfo& info, std::unique_ptr<Layers> layers);
  void finish_checks();

  const ZipEntryInfo& info_;
  std::unique_ptr<Layers> layers_;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool done_ = false;
};

class ZipReader final : public ArchiveReader {
 public:
  explicit ZipReader(std::unique_ptr<ZipSource> source);
  static std::unique_ptr<ZipReader> open(const std::filesystem::path& path);

  size_t size() const { return entries_.size(); }
  const ZipEntryInfo& entry(size_t index) const { return entries_.at(index); }
  const std::string& comment() const { return comment_; }
  // Bytes in front of the archive (a self-extractor stub), which offsets skip.
  uint64_t prefix_size() const { return base_; }
  // Where the archive's own bytes begin in the file: its first local header,
  // or its directory when it has none. The bytes before belong to whatever
  // the archive was appended to; with offsets that count them (a program
  // joined by a tool that adjusts the offsets) prefix_size() is 0 even so.
  uint64_t archive_start() const;

  // Opens entry `index` for reading. Without a password an encrypted entry
  // throws PasswordRequired; a password is ignored for an entry that is not
  // encrypted. A wrong password throws WrongPassword where the entry's
  // check value shows it (always for AES; ZipCrypto's one-byte check lets
  // about 1 in 256 wrong passwords through, to fail at the CRC instead).
  // Safe from several threads at once: each stream reads the source at
  // its own offsets.
  std::unique_ptr<ZipEntryStream> open_entry(size_t index,
                                             std::optional<std::string_view> password = std::nullopt) const;

  // The stored bytes of entry `index`, exactly as the archive holds them:
  // the local header, the data as stored (compressed, encrypted) and the
  // data descriptor that follows it when the entry has one. Nothing is
  // decoded, so no password is needed; the bytes are only bounds-checked.
  // For copying an entry into another archive (ZipWriter::copy_raw_entry).
  std::unique_ptr<base::InputStream> open_raw_entry(size_t index) const;

  // ArchiveReader: entries in central-directory order; the password set
  // here is used by read_data().
  void set_password(std::optional<std::string> password) { password_ = std::move(password); }
  bool next_entry(Entry& entry) override;
  void open_data() override;
  size_t read_data(std::span<uint8_t> buffer) override;
  std::optional<uint64_t> entry_count() override { return entries_.size(); }
  ArchiveInfo info() override;
  // Every entry decodes on its own.
  std::optional<uint64_t> part() override;
  uint64_t part_memory() override;
  std::unique_ptr<ArchiveReader> fork() override;
  void seek_entry(uint64_t index) override;
  // The shared Entry of entry `index`, a symbolic link's target read.
  Entry listed(size_t index, const std::optional<std::string>& password) const;

 private:
  void read_directory();
  void refuse_overlapping_entries() const;
  uint64_t data_offset(const ZipEntryInfo& e) const;

  std::unique_ptr<ZipSource> source_;
  std::vector<ZipEntryInfo> entries_;
  std::string comment_;
  uint64_t base_ = 0;
  uint64_t directory_start_ = 0;
  std::optional<std::string> password_;
  size_t cursor_ = 0;
  std::unique_ptr<ZipEntryStream> current_;
};

// The Entry of the shared interface for a central-directory record.
Entry to_entry(const ZipEntryInfo& info);

}  // namespace morvane::formats::zip
