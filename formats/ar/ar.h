// Unix ar archives (static libraries, Debian packages), read front to back
// without seeking.
//
// The common, GNU and BSD layouts are read: GNU long names through the "//"
// name table and "/N" references, BSD long names ("#1/N", the name stored at
// the start of the member's data). The symbol tables ("/", "/SYM64/",
// "__.SYMDEF", "__.SYMDEF SORTED") and the GNU name table are never yielded
// as members. A Debian package is read as the ar archive it is: its members
// (debian-binary, control.tar.*, data.tar.*) come out packed.
//
// Member names are decoded as UTF-8 (invalid sequences become U+FFFD),
// trimmed of white space and stripped of trailing "/"; a member whose name is
// then empty is passed over. Thin archives ("!<thin>") are refused: their
// members live in other files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::ar {

// Its rows of the format catalogue: Debian packages and plain ar archives.
extern const FormatInfo kDebFormat, kArFormat;

// Named caps on what a header may declare.
inline constexpr uint64_t kMaxNameTable = 16 << 20;  // the GNU "//" member
inline constexpr uint64_t kMaxBsdName = 64 * 1024;

class ArReader final : public ArchiveReader {
 public:
  // Reads from `source`, which must outlive the reader. The global header is
  // checked by the first next_entry().
  explicit ArReader(base::InputStream& source);
  ~ArReader() override;

  // Throws FormatError: Corrupt for a bad global header, a truncated or
  // malformed member header or an unresolvable long name; Unsupported for a
  // thin archive; Limit beyond the caps above.
  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<ArchiveReader> open_ar(const std::filesystem::path& path);

}  // namespace morvane::formats::ar
