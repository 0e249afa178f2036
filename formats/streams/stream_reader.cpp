/*
 * Presents one compressed file as an archive holding a single entry: the constructor puts a
 * decoder over the opened file, next_entry() hands the entry out once, and read_data() pulls
 * decoded bytes until the decoder returns 0.
 */
#include "formats/streams/stream_reader.h"

#include "base/io.h"
#include "base/utf8.h"

namespace morvane::formats::streams {

// With Gzip, "notes.tar.gz" gives "notes.tar"; a name without the suffix is kept whole.
std::string stream_entry_name(const std::filesystem::path& path, StreamKind kind) {
  std::string name = base::utf8_lossy(path.filename().string());
  const std::string suffix = stream_kind_suffix(kind);
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

DecoderOptions tolerant_options(std::function<void(const std::string&)> warning) {
  DecoderOptions o;
  // Set even when `warning` is empty, since with a null trailing_data StreamDecoder fails on such
  // bytes.
  o.trailing_data = [warning = std::move(warning)](uint64_t bytes) {
    if (warning)
      warning("trailing garbage ignored: " + std::to_string(bytes) + " bytes after the end of the compressed data");
  };
  return o;
}

StreamReader::StreamReader(const std::filesystem::path& path, StreamKind kind,
                           std::function<void(const std::string&)> warning)
    : name_(stream_entry_name(path, kind)),
      decoder_(make_decoder(kind, std::make_unique<base::FileReader>(base::File::open_read(path)),
                            tolerant_options(std::move(warning)))) {}

StreamReader::~StreamReader() = default;

bool StreamReader::next_entry(Entry& entry) {
  // Cleared first, so once a second call has returned false, read_data() gives 0 too.
  current_ = false;
  if (given_) return false;
  given_ = current_ = true;
  entry = Entry{};
  entry.path = name_;
  entry.size_known = false;
  entry.method = std::string(stream_kind_name(decoder_->kind()));
  return true;
}

size_t StreamReader::read_data(std::span<uint8_t> buffer) {
  if (!current_ || buffer.empty()) return 0;
  return decoder_->read_some(buffer.data(), buffer.size());
}

}  // namespace morvane::formats::streams
