// The tar family: reading plain and compressed tar archives, writing GNU tar.
//
// TarReader walks a tar stream once, front to back, without seeking: ustar,
// GNU (long names and links, base-256 numbers, sparse files) and pax
// headers, with header checksums checked. It sits on any InputStream, so
// the compressed variants are a stream decoder (formats/streams) in between.
// When the tar end marker is reached, the reader reads its source to the
// end, so the trailer checksum of a compressed stream is always verified and
// a truncated or damaged tail is an error, never a silent success.
//
// TarWriter writes GNU tar headers (magic "ustar  "), GNU long-name and
// long-link records for names over 100 bytes, and the GNU base-256 form for
// numbers too large for their octal fields. append_items() adds what the
// one folder walk (formats/walk.h) found on disk.
//
// Entry paths are returned as stored; callers sanitize them before creating
// anything. Link entries are reported as links, never followed by the reader.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/format_row.h"
#include "formats/streams/streams.h"
#include "formats/walk.h"

namespace morvane::formats::tar {

// The tar rows of the format catalogue: plain and each compression.
extern const FormatInfo kTarFormat, kTarGzFormat, kTarBz2Format, kTarXzFormat, kTarBrFormat, kTarZstFormat,
    kTarLz4Format;

namespace fs = std::filesystem;

class TarReader final : public ArchiveReader {
 public:
  // Reads an uncompressed tar stream from `source`, which must outlive the
  // reader.
  explicit TarReader(base::InputStream& source);
  // Opens the file at `path` and stacks the decoder for `compression`
  // (every member of a concatenated stream is read; bytes after the last
  // gzip or bzip2 member are passed over and `warning` is told).
  static std::unique_ptr<TarReader> open(const fs::path& path, std::optional<streams::StreamKind> compression,
                                         std::function<void(const std::string&)> warning = {});
  ~TarReader() override;

  // Throws FormatError (Corrupt for a damaged or truncated archive; a
  // decoder's own error passes through) or the source's ArchiveError.
  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  // Hand the data over where libarchive holds it, without a copy; a
  // decoded block is lent where libarchive passes it as it is.
  void read_to(const DataSink& sink) override;
  void read_lent(const LentSink& sink) override;
  // Checked before each block taken from the source: libarchive passes over
  // an entry's unread data by reading it, which in a compressed archive
  // means decoding it.
  void watch_cancel(std::function<void()> check) override;
  // A compressed stream's check comes at its end, after every entry.
  bool checked_at_end() const override;

  // Bytes taken from the file so far (open() only; for progress).
  uint64_t file_position() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TarWriter final : public ArchiveWriter {
 public:
  // Writes to `sink` (usually an Encoder or a FileWriter), which must
  // outlive the writer. finish() writes the end marker and flushes the sink;
  // a compressing sink is finished by its owner afterwards.
  explicit TarWriter(base::OutputStream& sink);

  // entry.size must be the exact number of bytes that write_data() will
  // give. Without entry.mode files get 0644 and folders 0755; without
  // entry.mtime_ns the time is 0. Folder names get a trailing "/".
  void begin_entry(const Entry& entry) override;
  void write_data(std::span<const uint8_t> data) override;
  // Throws when fewer bytes were written than the entry declared.
  void end_entry() override;
  void finish() override;

 private:
  void write_header(std::string_view name, char type, uint64_t size, const Entry& e, std::string_view link);
  void write_long_record(char type, std::string_view text);
  void pad();

  base::OutputStream& sink_;
  bool in_entry_ = false;
  bool finished_ = false;
  uint64_t remaining_ = 0;
  uint64_t written_ = 0;  // bytes of the current entry, for block padding
};

struct AppendOptions {
  // Checked before every entry and between pieces of a file's data; a set
  // flag stops with the cancel error
  // (base::ArchiveError of kind Io/Interrupted, "Compression cancelled by
  // user").
  const std::atomic<bool>* cancel = nullptr;
  FileDone file_done;
};

// Adds walked items (formats/walk.h) in their order: a folder entry per
// folder, a file entry per file. Names are the walk's bytes as they are (tar
// names are bytes, so a name that is not UTF-8 is kept). Modes are
// 0644/0755, or 0444/0555 when the owner cannot write; owner and group are
// 0. A file swapped for anything else since the walk is refused ("{} has
// unknown file type"), so a FIFO never blocks the writer.
void append_items(TarWriter& writer, const std::vector<WalkItem>& items, const AppendOptions& options = {});

}  // namespace morvane::formats::tar
