// The one contract of every foreign-format reader and writer.
//
// Reading is pull-style: next_entry(), then read_data() into your own buffer
// until it returns 0; unread data is passed over by the next next_entry()
// (or at once by skip()). read_to() is the same read in push form, the form
// the shared loops use: a reader whose library pushes data through a
// callback (RAR) implements it natively, every other reader inherits the
// loop over read_data() below. Both check the entry's checksum when its data
// has been read to the end and throw FormatError(Kind::Corrupt) on mismatch,
// after every decoded byte has been handed out, so a caller that reads to the
// end never mistakes damage for success. Memory stays bounded by the
// reader's buffers, never by the entry's size.
//
// Errors: a reader throws FormatError for everything the archive's bytes
// cause (damage, unsupported methods, passwords, limits). A failure of the
// file system underneath (the source file's read failing) is not rewrapped:
// it stays the engine's I/O ArchiveError, so callers can tell a bad disk
// from a bad archive. A reader's own test or extraction (test_all,
// extract_all below) throws its engine's errors: the vault's are the
// engine's ArchiveError, whose kinds map onto the same closed set
// (base::error_kind).
//
// The password is given when the archive is opened (OpenOptions in
// formats/registry.h), never per entry.
//
// Writing is push-style: begin_entry(), write_data() any number of times,
// end_entry(); finish() completes the archive. Writers never hold a whole
// entry in memory. What each writer does with what it cannot store:
//   - symbolic links: the one folder walk (formats/walk.h) follows a link
//     given as an input and never one below a folder, so writers fed by it
//     see only files and folders; a writer given EntryType::Symlink stores
//     it where the format can (tar, ZIP) and throws
//     FormatError(Kind::Unsupported) where it cannot;
//   - hard links and special files (devices, FIFOs, sockets): never written;
//     the walk leaves special files below a folder out and refuses one given
//     as an input, by name, before a writer sees it;
//   - sizes: tar needs entry.size exactly in advance (its header comes
//     first); ZIP and 7z take the data as it comes and record its size at
//     end_entry(); a single stream has one entry and no header to fill.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_kind.h"

namespace morvane::base {
class OutputFolder;
}

namespace morvane::formats {

struct LoopOptions;
struct TestResult;
struct ExtractOptions;
struct ExtractResult;

class FormatError : public base::KindedError {
 public:
  // The kinds are base::ErrorKind's (base/error_kind.h): readers raise
  // Corrupt, Unsupported, PasswordRequired, WrongPassword, Io (a library's
  // own file-system failure), Limit, EmptyFile, TooSmall and DuplicateName.
  using Kind = base::ErrorKind;
  using KindedError::KindedError;
};

// The input ended before its data did (a download cut short): what was read
// before the end was read whole, only never checked. Corrupt, like any
// damage.
class TruncatedInput : public FormatError {
 public:
  explicit TruncatedInput(const std::string& what) : FormatError(Kind::Corrupt, what) {}
};

enum class EntryType { File, Directory, Symlink, Hardlink, Other };

// A checksum the archive stores for an entry's data.
struct Checksum {
  std::string algorithm;        // "CRC32", "BLAKE3", ...
  std::vector<uint8_t> digest;  // big-endian for the integer sums
};

struct Entry {
  std::string path;  // the name as stored, decoded to UTF-8 where the format says how; not yet sanitized
  EntryType type = EntryType::File;
  uint64_t size = 0;                        // uncompressed size
  std::optional<uint64_t> compressed_size;  // where the format records it
  std::optional<int64_t> mtime_ns;          // since 1970-01-01 UTC
  std::optional<uint32_t> mode;             // permission bits
  std::string link_target;                  // Symlink and Hardlink
  bool encrypted = false;
  std::string method;                // compression method name, for listings ("Deflate", "LZMA2")
  std::optional<Checksum> checksum;  // where the format stores one
  // False when the format does not record the size ahead of the data (a
  // single compressed stream): `size` is then 0 and only reading tells.
  bool size_known = true;
  // The stored chunks the data is cut into, where the format cuts files
  // into chunks of its own (the vault); 0 elsewhere.
  uint64_t chunks = 0;

  bool is_dir() const { return type == EntryType::Directory; }
};

// What a reader hands out as a symbolic link's data where its format keeps
// the target in the header: the target's name, as ZIP and 7z store it, so
// an extracted link is a small file saying where it pointed, never a link.
class LinkText {
 public:
  // Starts handing out `entry`'s target and sets its size to match.
  void hold(Entry& entry) {
    text_ = entry.link_target;
    pos_ = 0;
    active_ = true;
    entry.size = text_.size();
  }
  void clear() { active_ = false; }
  bool active() const { return active_; }
  size_t read(std::span<uint8_t> buffer) {
    const size_t n = std::min(buffer.size(), text_.size() - pos_);
    std::copy_n(text_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  bool active_ = false;
};

// What a reader knows of the archive as a whole once it is open, for the
// callers that describe an archive rather than read it. A reader fills what
// its format records; what it does not know keeps these defaults.
struct ArchiveInfo {
  bool encrypted = false;              // some entry's data is encrypted
  bool names_encrypted = false;        // the names and the index are sealed too
  bool authenticated = false;          // a tag proves the index unaltered
  bool parity = false;                 // damaged data can be rebuilt from parity
  std::string cipher;                  // of the encrypted data: "AES-256 / ZipCrypto"
  std::string kdf;                     // how a password becomes the key; empty where it is used as it is
  std::string comment;                 // the archive's comment, as stored
  std::optional<uint64_t> entries;     // entries, folders included, where known before the walk
  std::optional<uint64_t> total_size;  // their data's size, where known before the walk
};

// Receives an entry's data block by block.
using DataSink = std::function<void(std::span<const uint8_t>)>;
// The same, with what keeps the block's bytes as they are after the call
// where the reader can lend them (null where it cannot): a receiver that
// keeps a copy of it may use the bytes later instead of copying them. The
// reader may wait for kept blocks to be let go: keep them only until they
// are written out.
using LentSink = std::function<void(std::span<const uint8_t>, const std::shared_ptr<const uint8_t>* keep)>;

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // Advances to the next entry; false at the end of the archive.
  virtual bool next_entry(Entry& entry) = 0;
  // Reads the current entry's data; 0 at its end (after the checksum check).
  virtual size_t read_data(std::span<uint8_t> buffer) = 0;

  // Opens the current entry's data where the format does that in a step of
  // its own (ZIP: its local header and password check), so a caller can
  // tell an entry that cannot be opened from one whose data fails; reading
  // opens it too. Elsewhere every failure comes while reading.
  virtual void open_data() {}
  // Passes over the rest of the current entry's data without checking it.
  // The default leaves that to the next next_entry(), which every reader
  // does anyway.
  virtual void skip() {}
  // Hands the rest of the current entry's data to `sink` and checks it, as
  // reading to the end does. An exception thrown by the sink stops the read
  // and leaves unchanged.
  virtual void read_to(const DataSink& sink);
  // read_to() for a receiver that may keep the blocks instead of copying them.
  virtual void read_lent(const LentSink& sink) {
    read_to([&](std::span<const uint8_t> d) { sink(d, nullptr); });
  }
  // The number of entries, where the format knows it before the walk.
  virtual std::optional<uint64_t> entry_count() { return std::nullopt; }
  // Whether the archive's only check of its entries' data covers them all
  // and is read after them (a compressed tar's stream check, a package's
  // payload digest): an entry read whole has not been checked yet.
  virtual bool checked_at_end() const { return false; }
  // The bytes of every entry's data together, where the format records them
  // before the walk, so progress can follow the data decoded: a solid block
  // holds its entries' data back until it is decoded that far.
  virtual std::optional<uint64_t> data_size() { return std::nullopt; }
  // The bytes of every file this reader reads, where that is more than the
  // file it was opened on: a set whose later volumes it opens by itself.
  virtual std::optional<uint64_t> volumes_size() { return std::nullopt; }
  // While a loop runs, `check` throws its cancel. A reader that decodes
  // data only to pass over it (the entries before the next header, or
  // before the entry asked for in a solid block) calls it between blocks of
  // that work; an empty one checks nothing. Loops set it (CancelWatch).
  virtual void watch_cancel(std::function<void()> /*check*/) {}
  // The archive as a whole; the default knows only entry_count().
  virtual ArchiveInfo info() {
    ArchiveInfo i;
    i.entries = entry_count();
    return i;
  }

  // A format that tests or extracts better by itself than entry by entry
  // (the vault checks its parity, and writes many files at once) does the
  // whole of test_archive or extract_archive here and returns true; the
  // default returns false and the shared loop runs. The arguments and the
  // result mean what they mean to the loop; the failures are the format's
  // own.
  virtual bool test_all(const std::function<void(const Entry&)>& /*verified*/, const LoopOptions& /*options*/,
                        TestResult& /*result*/) {
    return false;
  }
  virtual bool extract_all(base::OutputFolder& /*out*/, const ExtractOptions& /*options*/, ExtractResult& /*result*/) {
    return false;
  }

  // Reading on several threads, for formats whose entries fall into parts
  // that decode apart from each other (every ZIP entry, every 7z folder).
  // A reader of one stream (tar, a single compressed file) offers none.
  //
  // The part the current entry's data lies in; nothing where the archive
  // has fewer than two parts, or the entry has no data of its own.
  virtual std::optional<uint64_t> part() { return std::nullopt; }
  // About how much memory decoding the current entry's part takes (its
  // codec's window), so a caller keeps the parts decoded at once within
  // a budget.
  virtual uint64_t part_memory() { return 0; }
  // Another reader of the same archive, for another thread: its own
  // position and buffers, this reader's tables and source shared. It must
  // not outlive this reader. Called on the thread that uses this reader.
  virtual std::unique_ptr<ArchiveReader> fork() { return nullptr; }
  // Makes entry `index` (counted from 0 in next_entry() order) the next one
  // next_entry() gives; forks only.
  virtual void seek_entry(uint64_t /*index*/) {}

 private:
  // Kept across entries: an archive of millions of empty entries would
  // otherwise allocate and clear a buffer for each one.
  std::unique_ptr<uint8_t[]> read_buffer_;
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
