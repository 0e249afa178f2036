// Layout: the 8-byte global header "!<arch>\n", then members, each a 60-byte
// header (name 16, mtime 12, uid 6, gid 6, mode 8 in octal, size 10 in
// decimal, the 2-byte terminator "`\n") and its data, padded with "\n" to an
// even length. Numbers are ASCII, padded with spaces.
#include "formats/ar/ar.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "formats/input.h"
#include "formats/times.h"

namespace morvane::formats::ar {

namespace {

constexpr char kMagic[] = "!<arch>\n";
constexpr char kThinMagic[] = "!<thin>\n";
constexpr size_t kHeaderSize = 60;
const std::string kTruncated = "Truncated ar archive";

[[noreturn]] void corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, what); }

// A space-padded number field; blank means 0.
uint64_t number(std::string_view field, int base) {
  uint64_t v = 0;
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  for (; i < field.size() && field[i] != ' '; ++i) {
    int d = field[i] - '0';
    if (d < 0 || d >= base) corrupt("Invalid ar member header");
    // Callers pass at most 15 digits here (a name field after its "/"), so v stays below 10^15 and
    // cannot wrap.
    v = v * uint64_t(base) + uint64_t(d);
  }
  for (; i < field.size(); ++i)
    if (field[i] != ' ') corrupt("Invalid ar member header");
  return v;
}

std::string_view rtrim_spaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

struct ArReader::Impl {
  base::InputStream& in;
  bool started = false;
  bool ended = false;
  std::string names;       // the GNU long-name table
  uint64_t remaining = 0;  // data bytes of the current member not yet taken
  bool odd = false;        // a padding byte follows the data
  bool have_member = false;

  explicit Impl(base::InputStream& s) : in(s) {}

  // Moves the stream from wherever reading stopped to the next header. next_entry() calls it
  // before each header, so a caller may leave data unread, and a "continue" there is enough to
  // pass over a member.
  void finish_member() {
    if (!have_member) return;
    skip_or_corrupt(in, remaining, kTruncated);
    remaining = 0;
    // Some writers leave out the padding byte after the last member.
    if (odd) {
      // The count returned is not checked: if the byte is missing at the end of the stream, the
      // next header read gets 0 bytes and ends the walk normally.
      uint8_t pad;
      in.read_full(&pad, 1);
    }
    have_member = false;
  }

  // ref is a decimal byte offset into names, and the name runs to the next newline or to the
  // table's end. A trailing "/" stays on for next_entry() to strip. While no "//" member has been
  // read, names is empty and every offset fails.
  std::string gnu_long_name(std::string_view ref) {
    uint64_t off = number(ref, 10);
    if (off >= names.size()) corrupt("ar long name reference is outside the name table");
    size_t end = names.find('\n', off);
    if (end == std::string::npos) end = names.size();
    return names.substr(off, end - off);
  }
};

ArReader::ArReader(base::InputStream& source) : impl_(std::make_unique<Impl>(source)) {}
ArReader::~ArReader() = default;

bool ArReader::next_entry(Entry& entry) {
  Impl& s = *impl_;
  if (s.ended) return false;
  if (!s.started) {
    char g[8];
    size_t got = s.in.read_full(g, 8);
    // Tested before the general mismatch, which would otherwise report a thin archive as Corrupt.
    if (got == 8 && std::memcmp(g, kThinMagic, 8) == 0)
      throw FormatError(FormatError::Kind::Unsupported, "Thin ar archives are not supported");
    if (got != 8 || std::memcmp(g, kMagic, 8) != 0) corrupt("Not an ar archive (bad global header)");
    s.started = true;
  }
  for (;;) {
    s.finish_member();
    char h[kHeaderSize];
    size_t got = s.in.read_full(h, kHeaderSize);
    if (got == 0) {
      s.ended = true;
      return false;
    }
    if (got < kHeaderSize) corrupt("Truncated ar member header");
    if (h[58] != '`' || h[59] != '\n') corrupt("Invalid ar member header");
    std::string_view field(h, 16);
    int64_t mtime = int64_t(number({h + 16, 12}, 10) & 0x7fffffffffffffffULL);
    uint64_t mode = number({h + 40, 8}, 8);
    uint64_t size = number({h + 48, 10}, 10);
    // Set before the name is looked at, so that the "continue" paths below leave finish_member()
    // the right amount to skip.
    s.remaining = size;
    // Padding follows the whole declared size, inline BSD name included: "#1/9" with size 16
    // leaves 7 data bytes, yet no pad follows.
    s.odd = size % 2 == 1;
    s.have_member = true;

    std::string_view trimmed = rtrim_spaces(field);
    std::string raw;
    if (trimmed == "/" || trimmed == "/SYM64/") continue;  // GNU symbol tables
    if (trimmed == "//") {
      // Checked before allocating, since ten digits can declare almost 10 GB.
      if (size > kMaxNameTable) throw FormatError(FormatError::Kind::Limit, "ar name table is too large");
      s.names.assign(size_t(size), '\0');
      read_or_corrupt(s.in, s.names.data(), size_t(size), kTruncated);
      // The table's data is already taken, but odd stays as it was, so finish_member() still reads
      // a padding byte if there is one.
      s.remaining = 0;
      continue;
    }
    if (trimmed.size() > 1 && trimmed[0] == '/' && trimmed[1] >= '0' && trimmed[1] <= '9') {
      raw = s.gnu_long_name(trimmed.substr(1));
    } else if (trimmed.starts_with("#1/")) {
      uint64_t n = number(trimmed.substr(3), 10);
      if (n > kMaxBsdName) throw FormatError(FormatError::Kind::Limit, "ar member name is too long");
      // Also keeps size - n below from wrapping.
      if (n > size) corrupt("ar member name is longer than its member");
      raw.assign(size_t(n), '\0');
      read_or_corrupt(s.in, raw.data(), size_t(n), kTruncated);
      s.remaining = size - n;
      while (!raw.empty() && raw.back() == '\0') raw.pop_back();
      if (raw == "__.SYMDEF" || raw == "__.SYMDEF SORTED" || raw == "__.SYMDEF_64" || raw == "__.SYMDEF_64 SORTED")
        continue;
    } else {
      raw = std::string(trimmed);
      if (raw == "__.SYMDEF" || raw == "__.SYMDEF SORTED") continue;
    }

    std::string name(base::trim_white_space(base::utf8_lossy(raw)));
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) continue;

    entry = Entry{};
    entry.path = std::move(name);
    entry.type = EntryType::File;
    // Excludes an inline BSD name, so it equals the number of bytes read_data() has to give.
    entry.size = s.remaining;
    // Drops the file-type bits: 100644 becomes 0644.
    entry.mode = uint32_t(mode & 07777);
    entry.mtime_ns = unix_time_to_ns(mtime);
    return true;
  }
}

// May return fewer bytes than the buffer holds, so callers repeat the call until it returns 0 at
// the member's end. An empty buffer also gives 0.
size_t ArReader::read_data(std::span<uint8_t> buffer) {
  Impl& s = *impl_;
  if (!s.have_member || s.remaining == 0 || buffer.empty()) return 0;
  size_t want = size_t(std::min<uint64_t>(buffer.size(), s.remaining));
  size_t got = s.in.read_some(buffer.data(), want);
  // want is at least 1 here, so 0 means the stream ended before the declared size.
  if (got == 0) corrupt(kTruncated);
  s.remaining -= got;
  return got;
}

std::unique_ptr<ArchiveReader> open_ar(const std::filesystem::path& path) {
  return std::make_unique<FileBackedReader<ArReader>>(path);
}

}  // namespace morvane::formats::ar
