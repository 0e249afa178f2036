// A single compressed stream as an archive of one entry.
//
// The entry is named after the archive: its file name without the kind's
// suffix (".gz" for gzip; compared exactly, so "DATA.GZ" keeps its whole
// name). The stream records no size ahead of its data, so the entry's size
// is unknown (size_known false) until it has been read.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "formats/archive.h"
#include "formats/format_row.h"
#include "formats/streams/streams.h"

namespace morvane::formats::streams {

// The single-stream rows of the format catalogue. lzip and compress (".Z")
// are not read: they are named so that nothing is written under their names.
extern const FormatInfo kGzFormat, kXzFormat, kBz2Format, kBrFormat, kZstFormat, kLz4Format, kLzmaFormat, kLzipFormat,
    kCompressFormat;

class StreamReader final : public ArchiveReader {
 public:
  // Bytes after the last member of a gzip or bzip2 stream are passed over,
  // as the gzip and bzip2 tools do, and `warning` is told of them.
  StreamReader(const std::filesystem::path& path, StreamKind kind,
               std::function<void(const std::string&)> warning = {});
  ~StreamReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  std::optional<uint64_t> entry_count() override { return 1; }

 private:
  std::string name_;
  std::unique_ptr<Decoder> decoder_;
  bool given_ = false;
  bool current_ = false;
};

// What a gzip or bzip2 decoder of an archive file does with bytes after its
// last member: passes over them, telling `warning`.
DecoderOptions tolerant_options(std::function<void(const std::string&)> warning);

// The entry name of the stream archive at `path`.
std::string stream_entry_name(const std::filesystem::path& path, StreamKind kind);

}  // namespace morvane::formats::streams
