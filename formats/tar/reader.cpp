// Tar reading over libarchive's tar parser, fed through a read callback
// from our own stream decoders, so the compressed variants get our strict
// multi-member decoding and the reader never sees a file descriptor.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>
#include <vector>

#include "base/io.h"
#include "formats/pull_pipe.h"
#include "formats/streams/stream_reader.h"
#include "formats/tar/tar.h"
#include "formats/times.h"

namespace morvane::formats::tar {

namespace {

constexpr TarKind kKinds[] = {
    {"tar", std::nullopt},
    {"tar.gz", streams::StreamKind::Gzip},
    {"tar.bz2", streams::StreamKind::Bzip2},
    {"tar.xz", streams::StreamKind::Xz},
    {"tar.br", streams::StreamKind::Brotli},
    {"tar.zst", streams::StreamKind::Zstd},
    {"tar.lz4", streams::StreamKind::Lz4},
};

constexpr size_t kReadBlock = 64 * 1024;

// Decoding runs on a thread of its own, a few blocks ahead of the tar
// parser, so neither waits for the other (as `zstd -dc | tar -x` splits the
// work between two processes). The decoder's own error reaches the reader
// after the bytes before it.
class ReadAhead final : public base::InputStream {
 public:
  static constexpr size_t kAhead = 4 << 20;
  static constexpr size_t kPiece = 256 * 1024;

  explicit ReadAhead(base::InputStream& in) : pipe_(kAhead) {
    pipe_.start([this, &in] {
      std::vector<uint8_t> piece(kPiece);
      for (size_t n; (n = in.read_some(piece.data(), piece.size())) > 0;)
        if (!pipe_.push(piece.data(), n)) return;
    });
  }
  ~ReadAhead() override { pipe_.stop(); }
  size_t read_some(void* p, size_t n) override { return pipe_.pull(static_cast<uint8_t*>(p), n); }

 private:
  PullPipe pipe_;
};

}  // namespace

std::optional<TarKind> find_tar_kind(std::string_view name) {
  for (const auto& k : kKinds) {
    if (k.name == name) return k;
  }
  return std::nullopt;
}

struct TarReader::Impl {
  std::unique_ptr<base::FileReader> file;
  std::unique_ptr<streams::Decoder> decoder;
  std::unique_ptr<ReadAhead> ahead;  // stopped before the decoder it reads goes
  base::InputStream* source = nullptr;
  archive* a = nullptr;
  std::vector<uint8_t> block = std::vector<uint8_t>(kReadBlock);
  std::exception_ptr pending;  // an exception of the source, carried across libarchive
  bool opened = false;
  bool ended = false;
  bool failed = false;
  uint64_t entry_size = 0;  // the current entry's recorded size
  uint64_t delivered = 0;   // its bytes handed out so far
  bool sparse = false;
  bool regular = false;
  // A symbolic link reads as its target's name, as in ZIP and 7z: tar
  // stores the name in the header, not as data.
  LinkText link;

  ~Impl() {
    if (a) archive_read_free(a);
  }

  static la_ssize_t read_cb(archive* a, void* self, const void** out) {
    auto* im = static_cast<Impl*>(self);
    try {
      size_t r = im->source->read_some(im->block.data(), im->block.size());
      *out = im->block.data();
      return la_ssize_t(r);
    } catch (...) {
      im->pending = std::current_exception();
      archive_set_error(a, EIO, "read failed");
      return -1;
    }
  }

  // Turns a failed libarchive call into an exception; the source's own
  // exception wins, since it says what really went wrong.
  [[noreturn]] void fail() {
    failed = true;
    if (pending) std::rethrow_exception(pending);
    const char* msg = archive_error_string(a);
    throw FormatError(FormatError::Kind::Corrupt, std::string("tar archive is damaged: ") + (msg ? msg : "read error"));
  }

  void open() {
    a = archive_read_new();
    if (!a) throw std::bad_alloc();
    archive_read_support_format_tar(a);
    // A zero-length file is an empty archive, as GNU tar and bsdtar read it.
    archive_read_support_format_empty(a);
    opened = true;
    if (archive_read_open(a, this, nullptr, &Impl::read_cb, nullptr) != ARCHIVE_OK) fail();
  }

  // Reads the source to its end, so a compressed stream's trailer (and any
  // damage after the tar end marker) is checked.
  void drain() {
    while (source->read_some(block.data(), block.size()) != 0) {
    }
  }
};

TarReader::TarReader(base::InputStream& source) : impl_(std::make_unique<Impl>()) { impl_->source = &source; }

TarReader::~TarReader() = default;

std::unique_ptr<TarReader> TarReader::open(const fs::path& path, std::optional<streams::StreamKind> compression,
                                           std::function<void(const std::string&)> warning) {
  auto file = std::make_unique<base::FileReader>(base::File::open_read(path));
  std::unique_ptr<streams::Decoder> decoder;
  base::InputStream* source = file.get();
  if (compression) {
    decoder = streams::make_decoder(*compression, *file, streams::tolerant_options(std::move(warning)));
    source = decoder.get();
  }
  std::unique_ptr<ReadAhead> ahead;
  if (decoder && std::thread::hardware_concurrency() > 1) {
    ahead = std::make_unique<ReadAhead>(*decoder);
    source = ahead.get();
  }
  auto r = std::make_unique<TarReader>(*source);
  r->impl_->file = std::move(file);
  r->impl_->decoder = std::move(decoder);
  r->impl_->ahead = std::move(ahead);
  return r;
}

uint64_t TarReader::file_position() const { return impl_->file ? impl_->file->position() : 0; }

bool TarReader::next_entry(Entry& entry) {
  Impl& im = *impl_;
  if (im.failed) throw FormatError(FormatError::Kind::Corrupt, "tar archive is damaged");
  if (im.ended) return false;
  if (!im.opened) im.open();
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(im.a, &e);
  if (rc == ARCHIVE_EOF) {
    im.ended = true;
    im.drain();
    return false;
  }
  // WARN covers names that do not convert to the locale's character set;
  // the stored bytes are still there, and we want exactly those. RETRY
  // means a damaged header was passed over: going on would lose that entry
  // and could take headers from inside another entry's data.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) im.fail();

  entry = Entry{};
  const char* path = archive_entry_pathname(e);
  entry.path = path ? path : "";
  const char* hardlink = archive_entry_hardlink(e);
  switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
      entry.type = EntryType::Directory;
      break;
    case AE_IFLNK:
      entry.type = EntryType::Symlink;
      if (const char* t = archive_entry_symlink(e)) entry.link_target = t;
      break;
    case AE_IFREG:
      entry.type = EntryType::File;
      break;
    default:
      entry.type = hardlink ? EntryType::Hardlink : EntryType::Other;
  }
  if (hardlink) {
    entry.type = EntryType::Hardlink;
    entry.link_target = hardlink;
  }
  entry.size = archive_entry_size_is_set(e) && archive_entry_size(e) > 0 ? uint64_t(archive_entry_size(e)) : 0;
  if (archive_entry_mtime_is_set(e))
    entry.mtime_ns = unix_time_to_ns(archive_entry_mtime(e), archive_entry_mtime_nsec(e));
  entry.mode = uint32_t(archive_entry_perm(e));
  im.link.clear();
  if (entry.type == EntryType::Symlink) im.link.hold(entry);
  im.entry_size = entry.size;
  im.delivered = 0;
  im.sparse = archive_entry_sparse_count(e) > 0;
  im.regular = entry.type == EntryType::File;
  return true;
}

size_t TarReader::read_data(std::span<uint8_t> buffer) {
  Impl& im = *impl_;
  if (im.failed) throw FormatError(FormatError::Kind::Corrupt, "tar archive is damaged");
  if (!im.opened || im.ended || buffer.empty()) return 0;
  if (im.delivered >= im.entry_size) return 0;
  buffer = buffer.first(size_t(std::min<uint64_t>(buffer.size(), im.entry_size - im.delivered)));
  if (im.link.active()) {
    const size_t n = im.link.read(buffer);
    im.delivered += n;
    return n;
  }
  la_ssize_t r = archive_read_data(im.a, buffer.data(), buffer.size());
  if (r < 0) im.fail();
  if (r == 0 && !im.regular) return 0;  // links and folders may record a size they do not carry
  if (r == 0) {
    // libarchive stops a sparse file at its last data block: the hole up
    // to the recorded size is ours to give. Any other short entry is damage.
    if (!im.sparse)
      throw FormatError(FormatError::Kind::Corrupt, "tar archive is damaged: entry data shorter than its size");
    r = la_ssize_t(std::min<uint64_t>(buffer.size(), im.entry_size - im.delivered));
    std::fill_n(buffer.data(), size_t(r), uint8_t(0));
  }
  im.delivered += uint64_t(r);
  return size_t(r);
}

}  // namespace morvane::formats::tar
