// GNU tar writing, our own: the header layout, the long-name records and the
// number forms are fixed to the byte, and every header field is ours to set.
//
// One 512-byte header block (offsets in bytes):
//
//   0 name[100]   100 mode[8]   108 uid[8]   116 gid[8]   124 size[12]
//   136 mtime[12] 148 chksum[8] 156 typeflag 157 linkname[100]
//   257 magic "ustar " 263 version " \0"  265 uname[32]  297 gname[32]
//   329 devmajor[8] 337 devminor[8]  345.. zero
//
// Numbers are octal, zero-padded, NUL-terminated; one that does not fit is
// written in GNU base-256 form (first byte 0x80, or 0xFF for a negative
// time, then big-endian two's complement). The checksum is the byte sum of
// the header with its own field read as spaces, written as six octal digits,
// NUL, space. A name over 100 bytes is preceded by a "././@LongLink" record
// of type 'L' whose data is the name and a NUL ('K' for a link target).
#include <array>
#include <cstring>

#include "base/io.h"
#include "formats/tar/tar.h"

namespace morvane::formats::tar {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kNameField = 100;

using Header = std::array<char, kBlock>;

// Writes `v` into a numeric field of `width` bytes.
void put_number(char* field, size_t width, int64_t v) {
  const size_t digits = width - 1;
  if (v >= 0 && (digits >= 22 || uint64_t(v) < (uint64_t(1) << (3 * digits)))) {
    uint64_t u = uint64_t(v);
    for (size_t i = digits; i-- > 0;) {
      field[i] = char('0' + (u & 7));
      u >>= 3;
    }
    field[digits] = '\0';
    return;
  }
  uint64_t u = uint64_t(v);
  for (size_t i = width; i-- > 1;) {
    field[i] = char(u & 0xFF);
    u = v < 0 ? (u >> 8) | (uint64_t(0xFF) << 56) : u >> 8;
  }
  field[0] = char(v < 0 ? 0xFF : 0x80);
}

void put_text(char* field, size_t width, std::string_view s) {
  if (!s.empty()) std::memcpy(field, s.data(), std::min(width, s.size()));
}

}  // namespace

TarWriter::TarWriter(base::OutputStream& sink) : sink_(sink) {}

void TarWriter::write_header(std::string_view name, char type, uint64_t size, const Entry& e, std::string_view link) {
  Header h{};
  put_text(&h[0], kNameField, name);
  bool dir = type == '5';
  uint32_t mode = e.mode.value_or(dir ? 0755 : 0644) & 07777;
  put_number(&h[100], 8, mode);
  put_number(&h[108], 8, 0);
  put_number(&h[116], 8, 0);
  put_number(&h[124], 12, int64_t(size));
  int64_t mtime = e.mtime_ns ? *e.mtime_ns / 1'000'000'000 - (*e.mtime_ns % 1'000'000'000 < 0 ? 1 : 0) : 0;
  put_number(&h[136], 12, mtime);
  h[156] = type;
  put_text(&h[157], kNameField, link);
  std::memcpy(&h[257], "ustar  ", 8);  // GNU magic and version, with the NUL
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += uint8_t(c);
  put_number(&h[148], 7, sum);
  h[155] = ' ';
  sink_.write(h.data(), h.size());
}

void TarWriter::write_long_record(char type, std::string_view text) {
  Entry e;
  e.mode = 0644;
  write_header("././@LongLink", type, text.size() + 1, e, {});
  sink_.write(text.data(), text.size());
  written_ = text.size();
  char nul = 0;
  sink_.write(&nul, 1);
  ++written_;
  pad();
}

void TarWriter::pad() {
  static const std::array<char, kBlock> zeros{};
  size_t tail = written_ % kBlock;
  if (tail) sink_.write(zeros.data(), kBlock - tail);
  written_ = 0;
}

void TarWriter::begin_entry(const Entry& entry) {
  if (in_entry_ || finished_) throw FormatError(FormatError::Kind::Unsupported, "tar: entry started out of order");
  char type;
  uint64_t size = 0;
  switch (entry.type) {
    case EntryType::Directory:
      type = '5';
      break;
    case EntryType::Symlink:
      type = '2';
      break;
    case EntryType::Hardlink:
      type = '1';
      break;
    case EntryType::File:
      type = '0';
      size = entry.size;
      break;
    default:
      throw FormatError(FormatError::Kind::Unsupported, entry.path + " has unknown file type");
  }
  std::string name = entry.path;
  if (type == '5' && (name.empty() || name.back() != '/')) name += '/';
  if (name.size() > kNameField) write_long_record('L', name);
  if (entry.link_target.size() > kNameField) write_long_record('K', entry.link_target);
  write_header(std::string_view(name).substr(0, kNameField), type, size, entry,
               std::string_view(entry.link_target).substr(0, kNameField));
  in_entry_ = true;
  remaining_ = size;
  written_ = 0;
}

void TarWriter::write_data(std::span<const uint8_t> data) {
  if (!in_entry_ || data.size() > remaining_) {
    throw FormatError(FormatError::Kind::Corrupt, "tar: more data than the entry's declared size");
  }
  sink_.write(data.data(), data.size());
  remaining_ -= data.size();
  written_ += data.size();
}

void TarWriter::end_entry() {
  if (!in_entry_) return;
  if (remaining_ != 0) {
    throw FormatError(FormatError::Kind::Corrupt, "tar: entry ended before its declared size (file changed?)");
  }
  pad();
  in_entry_ = false;
}

void TarWriter::finish() {
  if (finished_) return;
  if (in_entry_) throw FormatError(FormatError::Kind::Corrupt, "tar: archive finished inside an entry");
  static const std::array<char, 2 * kBlock> end{};
  sink_.write(end.data(), end.size());
  sink_.flush();
  finished_ = true;
}

}  // namespace morvane::formats::tar
