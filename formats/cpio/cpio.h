// cpio archives in the portable ASCII "new" layout (magic "070701") and its
// checksum form ("070702"), read front to back without seeking.
//
// The old ASCII layout ("070707") and the binary layouts are refused with
// "Invalid magic number". The archive ends at the entry named "TRAILER!!!";
// nothing after it is read. In "070702" archives the stored sum of the data
// bytes is checked when an entry's data has been read to the end.
//
// Hard links: newc stores a file's data once, with the last of its names
// (same device and inode, link count above 1). The names before it wait
// (their headers only) and are handed out right after it as Hardlink
// entries naming it, without data; names of a file whose data never comes
// are empty files, handed out at the end.
//
// Symbolic links are reported as Symlink entries whose link_target is the
// stored target; read_data() still gives the same bytes, so a caller that
// writes every entry as a plain file gets the target text. Names are checked
// to be UTF-8 and returned as stored (not sanitized).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::cpio {

// Its row of the format catalogue.
extern const FormatInfo kCpioFormat;

// Named caps on what a header may declare.
inline constexpr uint32_t kMaxNameSize = 64 * 1024;
inline constexpr uint32_t kMaxLinkSize = 64 * 1024;
inline constexpr uint64_t kMaxWaitingLinks = 1'000'000;

class CpioReader final : public ArchiveReader {
 public:
  // Reads from `source`, which must outlive the reader.
  explicit CpioReader(base::InputStream& source);
  ~CpioReader() override;

  // Throws FormatError: Corrupt with "Invalid magic number", "Entry name was
  // not NUL-terminated", "Truncated entry name", "Entry name was not valid
  // UTF-8", "Truncated cpio archive" or a checksum text; Limit for a name or
  // link beyond the caps above.
  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  void watch_cancel(std::function<void()> check) override;

  // The raw mode field of the current entry (type bits included).
  uint32_t raw_mode() const;

 private:
  enum class Header { Entry, Waiting, Trailer };
  Header next_header(Entry& entry);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens the file at `path` as a cpio archive.
std::unique_ptr<ArchiveReader> open_cpio(const std::filesystem::path& path);

// True when `head` starts with a header magic this reader accepts.
bool sniff_cpio(std::span<const uint8_t> head);

}  // namespace morvane::formats::cpio
