// ZIP archive writing: Store or Deflate entries, optional WinZip AES-256
// (AE-2) encryption, Zip64 exactly where counts, offsets or sizes outgrow
// the classic fields, so small archives stay readable by tools that predate
// it.
//
// Entry data is streamed through the compressor and encryptor straight to
// the file; each local header is written first and its CRC and sizes are
// filled in when the entry ends, so no data descriptors are needed and no
// entry is held in memory. The central directory records are kept in memory
// (names and a few numbers per entry) until finish().
//
// The writer never produces an archive the standard tools reject: a
// duplicate name, an empty name or an entry that outgrows the size it was
// started with past 4 GiB fails with FormatError instead. After a failure
// the output is incomplete: write it to a temporary file and discard it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/zip/entry_info.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {

struct ZipEntryOptions {
  Method method = Method::Deflate;  // Store or Deflate
  int level = 6;                    // Deflate level 1..9
  // With a password the entry is encrypted with WinZip AES, 256-bit key,
  // AE-2 form (no CRC stored; the authentication code protects the data).
  std::optional<std::string> password;
  // The length of the data to come, where the caller knows it. A local
  // header says before the data whether its sizes live in a Zip64 field,
  // and it cannot grow once the data follows: an entry of unknown length,
  // or one that may reach 4 GiB once stored, gets that field from the
  // start; any other keeps the classic header.
  std::optional<uint64_t> size;
  // Modification time (UTC); the current time when unset. DOS time has
  // two-second steps and covers 1980 to 2107; other times become 1980-01-01.
  std::optional<int64_t> mtime_ns;
  // Unix permission bits; 0644 for files and 0755 for directories when unset.
  std::optional<uint32_t> unix_mode;
};

class ZipWriter final : public ArchiveWriter {
 public:
  // Writes the archive into `file` from offset 0. The file must outlive
  // the writer.
  explicit ZipWriter(base::File& file);

  // Bytes in front of the archive (the program of a self-extractor),
  // copied as they are before the first entry, in as many pieces as
  // needed. With `counted`, the archive's offsets count from the file's
  // first byte, as tools that join a program and an archive write them;
  // otherwise from the archive's own first byte.
  void write_prefix(std::span<const uint8_t> bytes, bool counted);
  ~ZipWriter() override;

  // Directory entries are stored without data, encryption or compression;
  // a '/' is appended when missing.
  void add_directory(std::string name, const ZipEntryOptions& options = {});
  void start_file(std::string name, const ZipEntryOptions& options);
  // A whole file entry whose data was compressed elsewhere (with the method
  // `options` names): `stored` is the Store or raw Deflate bytes, `crc`
  // and `size` those of the original data. Encryption still happens here.
  void add_file_data(std::string name, const ZipEntryOptions& options, uint32_t crc, uint64_t size,
                     std::span<const uint8_t> stored);
  void write(std::span<const uint8_t> data);
  // A file entry fed with data compressed elsewhere, piece by piece: each
  // piece is Store or raw Deflate bytes (of one continuing stream) with the
  // CRC-32 and length of the data it stands for. End with finish_file().
  void start_file_data(std::string name, const ZipEntryOptions& options);
  void write_file_data(std::span<const uint8_t> stored, uint32_t crc, uint64_t size);
  void finish_file();
  // Writes the central directory and end records and flushes the file.
  void finish() override;

  // Copies an entry of another archive as it is stored: `stored` gives its
  // local header, data (still compressed, still encrypted) and data
  // descriptor byte for byte (ZipReader::open_raw_entry), and the central
  // record takes `entry`'s fields, extra data and comment; only the entry's
  // offset is new (and the Zip64 field that carries it when it outgrows 32
  // bits). Nothing is decoded, so no password is needed. The copied name
  // counts against later duplicates but is not refused itself: an archive
  // is copied as it is.
  void copy_raw_entry(const ZipEntryInfo& entry, base::InputStream& stored);
  // The archive comment, as bytes (at most 65,535).
  void set_comment(std::string bytes);

  // ArchiveWriter, with `defaults` for method, level and password; an
  // Entry's mtime, mode and size (where known) override the defaults. Symbolic links
  // are stored as their target text with the link mode.
  void set_defaults(ZipEntryOptions defaults) { defaults_ = std::move(defaults); }
  void begin_entry(const Entry& entry) override;
  void write_data(std::span<const uint8_t> data) override { write(data); }
  void end_entry() override;

  uint64_t bytes_written() const { return flushed_ + buf_.size(); }
  size_t entries() const;

 private:
  struct Central;
  struct Open;
  class Sink;

  void begin(std::string name, const ZipEntryOptions& options, bool directory, uint32_t mode, bool raw = false);
  void out(const void* p, size_t n);
  void flush_buffer();
  void patch(uint64_t offset, const uint8_t* p, size_t n);
  void check_name(const std::string& name);
  void check_growth(uint64_t stored_size) const;

  base::File& file_;
  std::vector<uint8_t> buf_;
  uint64_t flushed_ = 0;
  // Offsets in the archive count from here (bytes in front not counted).
  uint64_t origin_ = 0;
  // The last bytes written, to see what precedes the end record.
  std::array<uint8_t, kZip64LocatorSize> tail_{};
  std::vector<Central> central_;
  std::unordered_set<std::string> names_;
  std::unique_ptr<Open> open_;
  ZipEntryOptions defaults_;
  std::string comment_;
  bool in_directory_entry_ = false;
  bool finished_ = false;
};

}  // namespace morvane::formats::zip
