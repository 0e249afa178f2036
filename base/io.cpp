#include "base/io.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace morvane::base {

void InputStream::read_exact(void* p, size_t n) {
  if (read_full(p, n) != n) throw ArchiveError(IoError::unexpected_eof());
}

size_t InputStream::read_full(void* p, size_t n) {
  auto* out = static_cast<uint8_t*>(p);
  size_t got = 0;
  while (got < n) {
    size_t r = read_some(out + got, n - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

size_t MemoryReader::read_some(void* p, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  if (k) std::memcpy(p, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

void VectorWriter::write(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  out_.insert(out_.end(), b, b + n);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File File::open_read(const fs::path& path) {
  // Non-blocking open, so a FIFO put in the place of a file cannot hang us
  // here; reads are blocking again afterwards.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw_errno("Failed to open " + path.string());
  File f(fd, path);
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) throw_errno("Failed to open " + path.string());
  return f;
}

File File::create(const fs::path& path, bool exclusive, unsigned mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) throw_errno("Failed to create " + path.string());
  return File(fd, path);
}

uint64_t File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw_errno("Failed to stat " + path_.string());
  return uint64_t(st.st_size);
}

size_t File::pread_some(void* p, size_t n, uint64_t off) const {
  for (;;) {
    ssize_t r = ::pread(fd_, p, n, off_t(off));
    if (r >= 0) return size_t(r);
    if (errno != EINTR) throw_errno("Failed to read " + path_.string());
  }
}

void File::pread_exact(void* p, size_t n, uint64_t off) const {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    size_t r = pread_some(b, n, off);
    if (r == 0) throw ArchiveError(IoError::unexpected_eof());
    b += r;
    n -= r;
    off += r;
  }
}

void File::pwrite_parts(std::span<const std::span<const uint8_t>> parts, uint64_t off) {
  constexpr size_t kMaxParts = 8;
  if (parts.size() > kMaxParts) {  // more than one call takes: in groups
    pwrite_parts(parts.first(kMaxParts), off);
    for (auto part : parts.first(kMaxParts)) off += part.size();
    pwrite_parts(parts.subspan(kMaxParts), off);
    return;
  }
  iovec v[kMaxParts];
  size_t count = 0;
  for (auto part : parts)
    if (!part.empty()) v[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
  iovec* first = v;
  while (count) {
    ssize_t r = ::pwritev(fd_, first, int(count), off_t(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("Failed to write " + path_.string());
    }
    if (r == 0) {
      errno = ENOSPC;  // a file that takes no byte is full
      throw_errno("Failed to write " + path_.string());
    }
    off += uint64_t(r);
    // Steps over what was written; a short write leaves the rest for the next call.
    auto done = size_t(r);
    while (count && done >= first->iov_len) {
      done -= first->iov_len;
      ++first;
      --count;
    }
    if (count) {
      first->iov_base = static_cast<uint8_t*>(first->iov_base) + done;
      first->iov_len -= done;
    }
  }
}

void File::pwrite_all(const void* p, size_t n, uint64_t off) {
  const std::span<const uint8_t> part(static_cast<const uint8_t*>(p), n);
  pwrite_parts({&part, 1}, off);
}

void File::write_all(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    ssize_t r = ::write(fd_, b, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("Failed to write " + path_.string());
    }
    b += r;
    n -= size_t(r);
  }
}

size_t File::read_some(void* p, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, p, n);
    if (r >= 0) return size_t(r);
    if (errno != EINTR) throw_errno("Failed to read " + path_.string());
  }
}

void File::sync() {
  if (::fsync(fd_) != 0) throw_errno("Failed to sync " + path_.string());
}

void File::close() {
  if (fd_ >= 0) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw_errno("Failed to close " + path_.string());
  }
}

FileReader::FileReader(File file, size_t buffer)
    : file_(std::move(file)), buf_(std::make_unique_for_overwrite<uint8_t[]>(buffer)), buf_size_(buffer) {}

size_t FileReader::read_some(void* p, size_t n) {
  if (cur_ == end_) {
    if (n >= buf_size_) {  // large reads bypass the buffer
      // The buffer no longer ends at pos_: forget it, or a seek back into
      // its range would serve bytes from before this read.
      cur_ = end_ = 0;
      size_t r = file_.pread_some(p, n, pos_);
      pos_ += r;
      return r;
    }
    cur_ = 0;
    end_ = file_.pread_some(buf_.get(), buf_size_, pos_);
    pos_ += end_;
    if (end_ == 0) return 0;
  }
  size_t k = std::min(n, end_ - cur_);
  std::memcpy(p, buf_.get() + cur_, k);
  cur_ += k;
  return k;
}

void FileReader::seek(uint64_t pos) {
  uint64_t buf_start = pos_ - end_;
  if (pos >= buf_start && pos <= pos_) {
    cur_ = size_t(pos - buf_start);
    return;
  }
  cur_ = end_ = 0;
  pos_ = pos;
}

FileWriter::FileWriter(File file, size_t buffer) : file_(std::move(file)), buf_(buffer) {}

FileWriter::~FileWriter() = default;  // unflushed data is dropped: callers flush on success

void FileWriter::write(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  if (fill_ + n > buf_.size()) {
    flush();
    if (n >= buf_.size()) {
      file_.pwrite_all(b, n, pos_);
      pos_ += n;
      write_behind(pos_);
      return;
    }
  }
  std::memcpy(buf_.data() + fill_, b, n);
  fill_ += n;
}

void FileWriter::flush() {
  if (fill_) {
    file_.pwrite_all(buf_.data(), fill_, pos_);
    pos_ += fill_;
    fill_ = 0;
    write_behind(pos_);
  }
}

uint64_t FileWriter::reserve(uint64_t n) {
  flush();
  const uint64_t at = pos_;
  pos_ += n;
  return at;
}

void FileWriter::write_reserved(std::span<const std::span<const uint8_t>> parts, uint64_t off) {
  file_.pwrite_parts(parts, off);
  // The threads writing the stretches just before this one may not be done:
  // their pages are left to a later write-out or to the final sync.
  constexpr uint64_t kOthersWriting = uint64_t(8) << 20;
  if (off > kOthersWriting) write_behind(off - kOthersWriting);
}

// Every file written here is synced before it takes its name. Left to the
// end, that sync waits for the whole file to reach the disk (most of a
// second for a few hundred MB); started as the file grows, the disk writes
// while the rest is computed and the sync waits for the last stretch only.
// Only a hint: a failure here shows again in the sync.
//
// The stretch ends on a page boundary below the end: the next write lands in
// the last, partly written page, and a write to a page on its way to a disk
// that needs stable pages waits until it is there.
void FileWriter::write_behind(uint64_t end) {
  constexpr uint64_t kStretch = uint64_t(32) << 20;
  constexpr uint64_t kPage = 4096;
  end = end / kPage * kPage;
  uint64_t from = written_out_.load(std::memory_order_relaxed);
  do {
    if (end < from + kStretch) return;
  } while (!written_out_.compare_exchange_weak(from, end, std::memory_order_relaxed));
  ::sync_file_range(file_.fd(), off_t(from), off_t(end - from), SYNC_FILE_RANGE_WRITE);
}

void FileWriter::seek(uint64_t pos) {
  flush();
  pos_ = pos;
}

AtomicFile::AtomicFile(fs::path target, unsigned mode) : target_(std::move(target)) {
  fs::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  std::string base = target_.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t rnd[6];
    fill_random(rnd, sizeof rnd);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
    fs::path candidate = dir / ("." + base + ".morvane-" + suffix + ".tmp");
    // Readable too: a writer may patch what it wrote before the commit.
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      temp_ = candidate;
      file_ = File(fd, candidate);
      return;
    }
    if (errno != EEXIST) throw_errno("Failed to create output file " + candidate.string());
  }
  throw ArchiveError(
      IoError(IoKind::AlreadyExists, "Failed to create a unique temporary file beside " + target_.string()));
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::move(o.temp_)), file_(std::move(o.file_)), done_(o.done_) {
  o.done_ = true;
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::seal() {
  file_.sync();
  file_.close();
}

void AtomicFile::commit(bool sync) {
  if (file_.is_open()) {
    if (sync) file_.sync();
    file_.close();
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw_errno("Failed to move output into place: " + target_.string());
  done_ = true;
  // The rename itself is durable only once the folder is.
  if (sync) sync_folder(target_.parent_path());
}

void sync_folder(const fs::path& folder) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("Failed to open folder " + dir.string());
  File f(fd, dir);
  f.sync();
}

void AtomicFile::abandon() noexcept {
  if (done_) return;
  done_ = true;
  try {
    file_.close();
  } catch (...) {
  }
  ::unlink(temp_.c_str());
}

fs::path make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw_errno("Failed to create temporary folder");
  return templ;
}

void fill_random(void* p, size_t n) {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) throw ArchiveError(IoError(IoKind::Other, "system random generator unavailable"));
  randombytes_buf(p, n);
}

void secure_wipe(void* p, size_t n) { sodium_memzero(p, n); }

}  // namespace morvane::base
