// Byte streams and files for every layer.
//
// InputStream/OutputStream are the buffered streams record readers and
// writers work on. File is an owned descriptor; FileReader and FileWriter
// buffer it (64 KiB). AtomicFile writes a new file under a unique temporary
// name beside its target and renames it into place only on commit(); a file
// that is never committed is removed, so a failed write leaves the target as
// it was. All failures throw ArchiveError (kind Io, base/error.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::base {

namespace fs = std::filesystem;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to n bytes; returns 0 only at end of data.
  virtual size_t read_some(void* p, size_t n) = 0;
  // Reads exactly n bytes or throws the end-of-data I/O error.
  void read_exact(void* p, size_t n);
  // Reads up to n bytes, fewer only at end of data.
  size_t read_full(void* p, size_t n);
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(const void* p, size_t n) = 0;
  virtual void flush() {}
  void write(std::span<const uint8_t> s) { write(s.data(), s.size()); }
};

class MemoryReader final : public InputStream {
 public:
  explicit MemoryReader(std::span<const uint8_t> data) : data_(data) {}
  size_t read_some(void* p, size_t n) override;
  size_t position() const { return pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class VectorWriter final : public OutputStream {
 public:
  explicit VectorWriter(std::vector<uint8_t>& out) : out_(out) {}
  void write(const void* p, size_t n) override;

 private:
  std::vector<uint8_t>& out_;
};

// An owned file descriptor.
class File {
 public:
  File() = default;
  explicit File(int fd, fs::path path = {}) : fd_(fd), path_(std::move(path)) {}
  File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Never blocks in open (a FIFO opens at once); reads block as usual.
  static File open_read(const fs::path& path);
  // Never follows a symlink at the last component; fails if it exists when
  // `exclusive` is set.
  static File create(const fs::path& path, bool exclusive, unsigned mode = 0644);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }
  uint64_t size() const;
  size_t pread_some(void* p, size_t n, uint64_t off) const;
  void pread_exact(void* p, size_t n, uint64_t off) const;
  void pwrite_all(const void* p, size_t n, uint64_t off);
  // Writes the parts back to back from `off`, in one call where it can.
  void pwrite_parts(std::span<const std::span<const uint8_t>> parts, uint64_t off);
  void write_all(const void* p, size_t n);
  size_t read_some(void* p, size_t n);
  void sync();
  void close();

 private:
  int fd_ = -1;
  fs::path path_;
};

// Buffered, seekable reader over a File.
class FileReader final : public InputStream {
 public:
  explicit FileReader(File file, size_t buffer = 64 * 1024);
  static FileReader open(const fs::path& path) { return FileReader(File::open_read(path)); }
  size_t read_some(void* p, size_t n) override;
  void seek(uint64_t pos);
  uint64_t position() const { return pos_ - (end_ - cur_); }
  uint64_t size() const { return file_.size(); }
  File& file() { return file_; }

 private:
  File file_;
  // Not zero-filled: only what a read brings in is ever looked at, and a
  // small file should not pay for touching the whole buffer.
  std::unique_ptr<uint8_t[]> buf_;
  size_t buf_size_;
  size_t cur_ = 0, end_ = 0;
  uint64_t pos_ = 0;  // file offset of buf_[end_]
};

// Buffered writer over a File, with seek for rewriting a header in place.
class FileWriter final : public OutputStream {
 public:
  explicit FileWriter(File file, size_t buffer = 64 * 1024);
  ~FileWriter() override;
  void write(const void* p, size_t n) override;
  void flush() override;
  void seek(uint64_t pos);
  uint64_t position() const { return pos_ + fill_; }
  File& file() { return file_; }

  // Claims the next `n` bytes of the output for a caller that writes them
  // itself, at the returned offset, with write_reserved: many threads may
  // then write side by side, each at its own offset. Not thread-safe itself
  // (callers hold a lock); write_reserved is.
  uint64_t reserve(uint64_t n);
  void write_reserved(std::span<const std::span<const uint8_t>> parts, uint64_t off);

 private:
  // Starts the write-out of the bytes before `end` not yet started, once
  // they are long enough (see io.cpp). Any thread.
  void write_behind(uint64_t end);

  File file_;
  std::vector<uint8_t> buf_;
  size_t fill_ = 0;
  uint64_t pos_ = 0;
  std::atomic<uint64_t> written_out_{0};  // bytes before this offset are on their way to disk
};

// A new file written under a unique temporary name beside `target`.
class AtomicFile {
 public:
  explicit AtomicFile(fs::path target, unsigned mode = 0644);
  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  File& file() { return file_; }
  const fs::path& temp_path() const { return temp_; }
  const fs::path& target() const { return target_; }
  // Flushes to stable storage and closes the file, keeping the temporary
  // for a later commit: many files can wait to be renamed together without
  // holding a descriptor each.
  void seal();
  // Flushes to stable storage (unless sealed) and renames over the target;
  // with `sync`, also syncs the target's folder so the rename survives a
  // crash.
  void commit(bool sync = true);
  // Removes the temporary file (also done by the destructor if uncommitted).
  void abandon() noexcept;

 private:
  fs::path target_;
  fs::path temp_;
  File file_;
  bool done_ = false;
};

// Flushes a folder's entries (renames, new names) to stable storage.
void sync_folder(const fs::path& folder);

// Creates a private, uniquely named folder under the system temporary folder,
// named "<prefix>XXXXXX".
fs::path make_private_temp_dir(std::string_view prefix);

// Fills `p` with bytes from the system's cryptographic generator.
void fill_random(void* p, size_t n);

// Overwrites memory so the compiler cannot elide it.
void secure_wipe(void* p, size_t n);

}  // namespace morvane::base
