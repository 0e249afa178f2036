#include "formats/lha/lha.h"

extern "C" {
#include <lha_decoder.h>
#include <lha_file_header.h>
#include <lha_input_stream.h>
#include <lha_reader.h>
}

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/utf8.h"
#include "formats/handed_over.h"
#include "formats/times.h"

namespace morvane::formats::lha {

namespace {

[[noreturn]] void decode_error(const std::string& detail) {
  throw FormatError(FormatError::Kind::Corrupt, "LHA decode error: " + detail);
}

// The library's view of the file: buffered reads (the decoders ask for a
// few bytes at a time) and skips that keep our position.
struct Source {
  base::File file;
  uint64_t size = 0;
  uint64_t pos = 0;
  bool failed = false;  // a read of the file itself failed
  std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 1024);
  uint64_t buf_start = 0;
  size_t buf_len = 0;

  // Fills `out` whole unless the file ends: the library takes a short read
  // for the end of the file.
  static int read(void* handle, void* out, size_t len) {
    auto* s = static_cast<Source*>(handle);
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    try {
      while (done < len) {
        if (s->pos < s->buf_start || s->pos >= s->buf_start + s->buf_len) {
          if (s->pos >= s->size) break;
          s->buf_start = s->pos;
          s->buf_len = s->file.pread_some(s->buf.data(), std::min<uint64_t>(s->buf.size(), s->size - s->pos), s->pos);
          if (s->buf_len == 0) break;
        }
        size_t off = size_t(s->pos - s->buf_start);
        size_t n = std::min(len - done, s->buf_len - off);
        std::memcpy(dst + done, s->buf.data() + off, n);
        s->pos += n;
        done += n;
      }
      return int(done);
    } catch (...) {
      s->failed = true;
      return -1;
    }
  }
  static int skip(void* handle, size_t n) {
    auto* s = static_cast<Source*>(handle);
    if (n > s->size - std::min(s->pos, s->size)) return 0;
    s->pos += n;
    return 1;
  }
  static void close(void*) {}
};

const LHAInputStreamType kStreamType = {Source::read, Source::skip, Source::close};

// One entry's compressed bytes, read straight from the file for a decoder
// of our own: the library's reader would pass each few-byte request through
// its input stream and ours, and sum the output a second time.
struct Packed {
  base::File* file = nullptr;
  uint64_t pos = 0, end = 0;
  bool failed = false;
  std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 1024);
  size_t buf_pos = 0, buf_len = 0;

  void start(base::File& f, uint64_t from, uint64_t length) {
    file = &f;
    pos = from;
    end = from + length;
    buf_pos = buf_len = 0;
  }
  // Fills `out` whole unless the entry's bytes end; 0 at their end.
  static size_t read(void* out, size_t len, void* handle) {
    auto* s = static_cast<Packed*>(handle);
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    try {
      while (done < len) {
        if (s->buf_pos == s->buf_len) {
          if (s->pos >= s->end) break;
          s->buf_len =
              s->file->pread_some(s->buf.data(), size_t(std::min<uint64_t>(s->buf.size(), s->end - s->pos)), s->pos);
          s->buf_pos = 0;
          if (s->buf_len == 0) break;
          s->pos += s->buf_len;
        }
        size_t n = std::min(len - done, s->buf_len - s->buf_pos);
        std::memcpy(dst + done, s->buf.data() + s->buf_pos, n);
        s->buf_pos += n;
        done += n;
      }
    } catch (...) {
      s->failed = true;
      return 0;
    }
    return done;
  }
};

// Where one entry's data lies and how to decode it: all a reader on
// another thread needs of an entry the walk has passed.
struct Stored {
  uint64_t start = 0;   // of its compressed bytes
  uint64_t packed = 0;  // their length
  uint64_t length = 0;  // decoded
  uint16_t crc = 0;
  LHADecoderType* method = nullptr;  // nullptr: not one the library decodes
};

// Decodes one entry's data, checking its CRC at the end.
struct Decoding {
  Stored data;
  Packed packed;
  LHADecoder* decoder = nullptr;  // once its data is read
  uint64_t produced = 0;
  bool checked = false;

  ~Decoding() { drop(); }
  void drop() {
    if (decoder) lha_decoder_free(decoder);
    decoder = nullptr;
  }
  void start(const Stored& d) {
    drop();
    data = d;
    produced = 0;
    checked = false;
  }
  size_t read(base::File& file, std::span<uint8_t> buffer) {
    if (checked || buffer.empty()) return 0;
    if (produced < data.length) {
      if (!data.method) throw FormatError(FormatError::Kind::Unsupported, "unsupported compression method");
      if (!decoder) {
        packed.start(file, data.start, data.packed);
        decoder = lha_decoder_new(data.method, Packed::read, &packed, data.length);
        if (!decoder) throw std::bad_alloc();
      }
      size_t want = size_t(std::min<uint64_t>(buffer.size(), data.length - produced));
      size_t n = lha_decoder_read(decoder, buffer.data(), want);
      if (packed.failed) throw FormatError(FormatError::Kind::Io, "LHA archive could not be read");
      if (n == 0) decode_error("the data is damaged or ends early");
      produced += n;
      return n;
    }
    checked = true;
    // The decoder sums what it hands out (CRC-16/ARC, as the header stores).
    const uint16_t crc = decoder ? lha_decoder_get_crc(decoder) : 0;
    drop();
    if (crc != data.crc) decode_error("CRC-16 mismatch");
    return 0;
  }
};

using HandedOver = formats::HandedOver<Stored>;

// A second reading position for another thread: it reads the entries the
// walk handed over, through the reader's file (read at offsets).
class LhaFork final : public ArchiveReader {
 public:
  LhaFork(base::File& file, std::shared_ptr<HandedOver> handed) : file_(file), handed_(std::move(handed)) {}
  void seek_entry(uint64_t index) override { next_ = index; }
  bool next_entry(Entry& entry) override {
    std::optional<Stored> data = handed_->take(next_);
    if (!data) return false;
    decoding_.start(*data);
    entry = Entry{};
    entry.size = decoding_.data.length;
    ++next_;
    return true;
  }
  size_t read_data(std::span<uint8_t> buffer) override { return decoding_.read(file_, buffer); }

 private:
  base::File& file_;
  std::shared_ptr<HandedOver> handed_;
  Decoding decoding_;
  uint64_t next_ = 0;
};

}  // namespace

struct LhaReader::Impl {
  Source src;
  LHAInputStream* stream = nullptr;
  LHAReader* reader = nullptr;
  LHAFileHeader* pending = nullptr;  // the first header, read when opening
  LHAFileHeader* current = nullptr;
  uint64_t data_start = 0;   // where the current entry's compressed bytes start
  uint64_t next_header = 0;  // where the header after the current one starts
  uint64_t index = 0;        // of the current entry, counted from 1
  bool ended = false;
  bool has_data = false;  // the current entry is a file
  Decoding decoding;
  LinkText link;     // the current entry's, when it is a symbolic link
  std::string last;  // the last entry's name, to place a damaged end
  std::shared_ptr<HandedOver> handed = std::make_shared<HandedOver>();

  ~Impl() {
    decoding.drop();
    if (reader) lha_reader_free(reader);
    if (stream) lha_input_stream_free(stream);
  }

  // The next header, nullptr at a clean end; throws for a damaged one.
  // The library is never asked for data: it passes over each entry's
  // compressed bytes by skipping, which only moves our position.
  LHAFileHeader* next_header_or_end() {
    uint64_t start = next_header;
    LHAFileHeader* h = lha_reader_next_file(reader);
    if (src.failed) throw FormatError(FormatError::Kind::Io, "LHA archive could not be read");
    if (!h) {
      // The archive ends with a zero byte: without it, entries after the
      // last one read may have been cut off.
      if (start >= src.size) {
        if (last.empty()) return nullptr;  // no entry at all: the opener says so
        decode_error("the archive ends after " + last + " without its end marker (truncated)");
      }
      uint8_t b = 1;
      src.file.pread_exact(&b, 1, start);
      if (b == 0) return nullptr;
      decode_error("damaged header");
    }
    data_start = src.pos;
    next_header = data_start + h->compressed_length;
    return h;
  }
};

LhaReader::LhaReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.src.file = base::File::open_read(path);
  s.src.size = s.src.file.size();
  s.stream = lha_input_stream_new(&kStreamType, &s.src);
  if (!s.stream) throw std::bad_alloc();
  s.reader = lha_reader_new(s.stream);
  if (!s.reader) throw std::bad_alloc();
  lha_reader_set_dir_policy(s.reader, LHA_READER_DIR_PLAIN);
  try {
    s.pending = s.next_header_or_end();
  } catch (const FormatError& e) {
    if (e.kind() != FormatError::Kind::Corrupt) throw;
    throw FormatError(FormatError::Kind::Corrupt, std::string("Failed to read LZH archive: ") + e.what());
  }
  if (!s.pending)
    throw FormatError(FormatError::Kind::Corrupt, "Failed to read LZH archive: LHA decode error: a header is missing");
}

LhaReader::~LhaReader() = default;

bool LhaReader::next_entry(Entry& entry) {
  Impl& s = *impl_;
  if (s.ended) return false;
  LHAFileHeader* h = s.pending ? s.pending : s.next_header_or_end();
  s.pending = nullptr;
  s.current = h;
  if (!h) {
    s.ended = true;
    return false;
  }
  ++s.index;
  std::string raw;
  if (h->path) raw += h->path;
  if (h->filename) raw += h->filename;
  std::string name = base::utf8_lossy(raw);
  for (char& c : name)
    if (c == '\\') c = '/';
  while (name.size() > 1 && name.back() == '/') name.pop_back();

  std::string method(h->compress_method, strnlen(h->compress_method, sizeof h->compress_method));
  entry = Entry{};
  entry.path = std::move(name);
  entry.method = method;
  entry.mtime_ns = unix_time_to_ns(h->timestamp);
  if (h->extra_flags & LHA_FILE_UNIX_PERMS) entry.mode = h->unix_perms & 07777;
  s.decoding.drop();
  s.has_data = false;
  s.link.clear();
  s.last = entry.path;
  if (method == "-lhd-") {
    entry.type = h->symlink_target ? EntryType::Symlink : EntryType::Directory;
    if (h->symlink_target) {
      entry.link_target = h->symlink_target;
      s.link.hold(entry);
    }
    return true;
  }
  entry.type = EntryType::File;
  entry.checksum = Checksum{"CRC16", {uint8_t(h->crc >> 8), uint8_t(h->crc)}};
  entry.size = h->length;
  entry.compressed_size = h->compressed_length;
  s.has_data = true;
  s.decoding.start({s.data_start, h->compressed_length, h->length, h->crc, lha_decoder_for_name(h->compress_method)});
  return true;
}

size_t LhaReader::read_data(std::span<uint8_t> buffer) {
  Impl& s = *impl_;
  if (s.link.active()) return s.link.read(buffer);
  if (!s.has_data) return 0;
  return s.decoding.read(s.src.file, buffer);
}

std::optional<uint64_t> LhaReader::part() {
  Impl& s = *impl_;
  if (!s.has_data) return std::nullopt;
  // Every entry's data decodes on its own; the fork that reads it finds
  // where it lies here.
  s.handed->keep(s.index - 1, [&] { return s.decoding.data; });
  return s.index - 1;
}

std::unique_ptr<ArchiveReader> LhaReader::fork() { return std::make_unique<LhaFork>(impl_->src.file, impl_->handed); }

std::unique_ptr<ArchiveReader> open_lha(const std::filesystem::path& path) { return std::make_unique<LhaReader>(path); }

}  // namespace morvane::formats::lha
