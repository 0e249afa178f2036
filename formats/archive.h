// The shared interfaces of the foreign-format readers and writers.
//
// Reading is pull-style: call next_entry(), then read_data() into your own
// buffer until it returns 0; unread data is skipped by the next next_entry().
// A reader verifies an entry's checksum when its data has been read to the
// end and throws FormatError(Kind::Corrupt) on mismatch, so a caller that
// reads to the end never mistakes damage for success. Memory stays bounded by
// the reader's buffers, never by the entry's size.
//
// Writing is push-style: begin_entry(), write_data() any number of times,
// end_entry(); finish() completes the archive. Writers never hold a whole
// entry in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace morvane::formats {

class FormatError : public std::runtime_error {
 public:
  enum class Kind {
    Corrupt,           // damaged or truncated data, checksum mismatch
    Unsupported,       // a method or feature this reader does not handle
    PasswordRequired,  // encrypted and no password given
    WrongPassword,     // the password check failed
    Io,                // the file system failed (full disk, permissions)
    Limit,             // a declared size or count beyond our named limits
  };
  FormatError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

enum class EntryType { File, Directory, Symlink, Hardlink, Other };

struct Entry {
  std::string path;  // the name as stored, decoded to UTF-8; not yet sanitized
  EntryType type = EntryType::File;
  uint64_t size = 0;                        // uncompressed size
  std::optional<uint64_t> compressed_size;  // where the format records it
  std::optional<int64_t> mtime_ns;          // since 1970-01-01 UTC
  std::optional<uint32_t> mode;             // permission bits
  std::string link_target;                  // Symlink and Hardlink
  bool encrypted = false;
  std::string method;  // compression method name, for listings ("Deflate", "LZMA2")

  bool is_dir() const { return type == EntryType::Directory; }
};

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // Advances to the next entry; false at the end of the archive.
  virtual bool next_entry(Entry& entry) = 0;
  // Reads the current entry's data; 0 at its end (after the checksum check).
  virtual size_t read_data(std::span<uint8_t> buffer) = 0;
};

class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  virtual void begin_entry(const Entry& entry) = 0;
  virtual void write_data(std::span<const uint8_t> data) = 0;
  virtual void end_entry() = 0;
  // Completes the archive (central directory, end markers, trailers).
  virtual void finish() = 0;
};

}  // namespace morvane::formats
