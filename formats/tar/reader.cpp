// Tar reading over libarchive's tar parser, fed through a read callback
// from our own stream decoders, so the compressed variants get our strict
// multi-member decoding and the reader never sees a file descriptor.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "base/io.h"
#include "formats/streams/read_ahead.h"
#include "formats/streams/stream_reader.h"
#include "formats/tar/tar.h"
#include "formats/times.h"

namespace morvane::formats::tar {

namespace {

constexpr size_t kReadBlock = 64 * 1024;
// The compressed file is read in larger pieces than the decoders' default:
// a read costs a system call, and decoding runs on a thread of its own.
constexpr size_t kInputBlock = 512 * 1024;
constexpr uint64_t kMaxTail = uint64_t(64) << 20;

}  // namespace

struct TarReader::Impl {
  std::unique_ptr<base::FileReader> file;
  std::unique_ptr<streams::Decoder> decoder;
  std::unique_ptr<streams::ReadAhead> ahead;  // stopped before the decoder it reads goes; the source when there
  base::InputStream* source = nullptr;
  archive* a = nullptr;
  std::vector<uint8_t> block = std::vector<uint8_t>(kReadBlock);
  std::exception_ptr pending;          // an exception of the source, carried across libarchive
  std::function<void()> check_cancel;  // throws the loop's cancel (watch_cancel)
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
      if (im->check_cancel) im->check_cancel();
      if (im->ahead) {
        const std::span<const uint8_t> b = im->ahead->next();
        *out = b.data();
        return la_ssize_t(b.size());
      }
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
  // What follows the end marker is padding to a record, a few KiB; a
  // stream that decodes to far more after it is not read to its end, and
  // its check with it: the run says so instead of decoding without bound.
  void drain() {
    uint64_t tail = 0;
    for (;;) {
      const size_t n = ahead ? ahead->next().size() : source->read_some(block.data(), block.size());
      if (n == 0) return;
      tail += n;
      if (tail > kMaxTail) {
        throw FormatError(FormatError::Kind::Limit, "more than " + std::to_string(kMaxTail >> 20) +
                                                        " MiB of data follow the tar archive's end; the stream's"
                                                        " check after them was not read");
      }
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
    streams::DecoderOptions o = streams::tolerant_options(std::move(warning));
    o.input_buffer = kInputBlock;
    decoder = streams::make_decoder(*compression, *file, o);
    source = decoder.get();
  }
  std::unique_ptr<streams::ReadAhead> ahead;
  if (decoder && std::thread::hardware_concurrency() > 1) ahead = std::make_unique<streams::ReadAhead>(*decoder);
  auto r = std::make_unique<TarReader>(*source);
  r->impl_->file = std::move(file);
  r->impl_->decoder = std::move(decoder);
  r->impl_->ahead = std::move(ahead);
  return r;
}

void TarReader::watch_cancel(std::function<void()> check) { impl_->check_cancel = std::move(check); }

bool TarReader::checked_at_end() const { return impl_->decoder != nullptr; }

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

void TarReader::read_to(const DataSink& sink) {
  read_lent([&](std::span<const uint8_t> d, const std::shared_ptr<const uint8_t>*) { sink(d); });
}

// Links give their text, sparse files their holes: read_data() has both.

void TarReader::read_lent(const LentSink& sink) {
  Impl& im = *impl_;
  if (im.link.active() || im.sparse)
    return ArchiveReader::read_to([&](std::span<const uint8_t> d) { sink(d, nullptr); });
  if (im.failed) throw FormatError(FormatError::Kind::Corrupt, "tar archive is damaged");
  if (!im.opened || im.ended) return;
  while (im.delivered < im.entry_size) {
    const void* p = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(im.a, &p, &n, &offset);
    if (rc == ARCHIVE_EOF)
      n = 0;
    else if (rc != ARCHIVE_OK)
      im.fail();
    if (n == 0) {
      if (!im.regular) return;  // links and folders may record a size they do not carry
      throw FormatError(FormatError::Kind::Corrupt, "tar archive is damaged: entry data shorter than its size");
    }
    // A gap reads as zeros, as archive_read_data() gives it.
    if (offset < 0 || uint64_t(offset) < im.delivered)
      throw FormatError(FormatError::Kind::Corrupt, "tar archive is damaged: entry data out of order");
    static constexpr uint8_t kZeros[64 * 1024] = {};
    const uint64_t gap_end = std::min<uint64_t>(uint64_t(offset), im.entry_size);
    while (im.delivered < gap_end) {
      const size_t z = size_t(std::min<uint64_t>(sizeof kZeros, gap_end - im.delivered));
      im.delivered += z;
      sink({kZeros, z}, nullptr);
    }
    if (im.delivered >= im.entry_size) return;
    n = size_t(std::min<uint64_t>(n, im.entry_size - im.delivered));
    im.delivered += n;
    // Where libarchive passes the decoded block itself, it can be lent.
    const auto* data = static_cast<const uint8_t*>(p);
    sink({data, n}, im.ahead ? im.ahead->lease(data, n) : nullptr);
  }
}

}  // namespace morvane::formats::tar
