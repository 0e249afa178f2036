#include "formats/rar/volumes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "base/io.h"
#include "formats/rar/rar_error.h"

#ifndef _UNIX
#define _UNIX
#endif
#include <unrar/dll.hpp>

namespace morvane::formats::rar {

namespace {

constexpr std::string_view kMarkPrefix = "Rar!\x1A\x07";
constexpr std::string_view kMark5 = std::string_view("Rar!\x1A\x07\x01\x00", 8);

// Block header types and flags of the RAR 5 format.
constexpr uint64_t kHeadMain = 1, kHeadCrypt = 4, kHeadEnd = 5;
constexpr uint64_t kFlagExtra = 0x01, kFlagData = 0x02;
constexpr uint64_t kArcVolume = 0x01, kArcVolumeNumber = 0x02;
constexpr uint64_t kMainMetadata = 2, kMetadataName = 0x01;
constexpr uint64_t kHeadFile = 2, kHeadService = 3, kFileEncryption = 1;
// RAR writes at most 2^24 key derivation rounds and readers may refuse
// more; the library, given more, decrypts with a key it never set.
constexpr uint8_t kMaxKdfLog2 = 24;
// A header's size field takes at most three bytes.
constexpr uint64_t kMaxHeaderSize = uint64_t(1) << 21;

// Reads a file piecewise through one small window: headers that follow each
// other cost one read, and one far apart (after a large data area) reads
// little more than itself.
class Window {
 public:
  explicit Window(const std::filesystem::path& path) : file_(base::File::open_read(path)), size_(file_.size()) {}
  uint64_t size() const { return size_; }

  // The bytes at [off, off + n), fewer at the end of the file.
  std::span<const uint8_t> at(uint64_t off, size_t n) {
    if (off >= size_) return {};
    n = size_t(std::min<uint64_t>(n, size_ - off));
    if (off < start_ || off + n > start_ + buf_.size()) {
      buf_.resize(std::max<size_t>(n, kBlock));
      size_t got = 0;
      while (got < buf_.size()) {
        size_t k = file_.pread_some(buf_.data() + got, buf_.size() - got, off + got);
        if (k == 0) break;
        got += k;
      }
      buf_.resize(got);
      start_ = off;
      n = std::min(n, got);
    }
    return {buf_.data() + (off - start_), n};
  }

 private:
  static constexpr size_t kBlock = 4096;
  base::File file_;
  uint64_t size_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
};

// A cursor over one header's bytes; every read is bounded by them.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> b) : b_(b) {}
  std::optional<uint64_t> vint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70 && pos_ < b_.size(); shift += 7) {
      uint8_t c = b_[pos_++];
      if (shift < 64) v |= uint64_t(c & 0x7F) << shift;
      if (!(c & 0x80)) return v;
    }
    return std::nullopt;
  }
  size_t pos() const { return pos_; }
  size_t left() const { return b_.size() - pos_; }
  std::span<const uint8_t> rest() const { return b_.subspan(pos_); }
  void skip(size_t n) { pos_ += std::min(n, left()); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& what) {
  throw RarError(FormatError::Kind::Corrupt, ERAR_BAD_DATA, Phase::Open,
                 "RAR: the archive header of " + path.filename().string() + " is damaged (" + what + ")");
}

// Calls `record(type, fields after the type)` for each extra record of a
// header; a record whose size runs out of the area ends the walk.
template <typename Record>
void for_each_extra_record(std::span<const uint8_t> extra, Record record) {
  Fields f(extra);
  while (f.left() > 0) {
    auto size = f.vint();
    if (!size || *size == 0 || *size > f.left()) return;
    Fields rec(f.rest().first(size_t(*size)));
    f.skip(size_t(*size));
    if (auto type = rec.vint()) record(*type, rec);
  }
}

// The extra records of a main archive header.
void check_main_extra(const std::filesystem::path& path, std::span<const uint8_t> extra) {
  for_each_extra_record(extra, [&](uint64_t type, Fields rec) {
    if (type != kMainMetadata) return;
    auto flags = rec.vint();
    if (!flags || !(*flags & kMetadataName)) return;
    // The library reads the name wherever its size says, past the record.
    auto name_size = rec.vint();
    if (!name_size || *name_size > rec.left()) refuse(path, "an archive name that runs past its metadata record");
    if (*name_size == 0) refuse(path, "an empty archive name in its metadata record");
  });
}

// The key derivation count of an encryption record (after its version
// and flags), for file and service headers and the archive encryption header.
void check_kdf(const std::filesystem::path& path, Fields f) {
  if (!f.vint() || !f.vint() || f.left() == 0) return;
  const uint8_t log2 = f.rest()[0];
  if (log2 > kMaxKdfLog2)
    refuse(path, "an encryption record asks for 2^" + std::to_string(log2) + " key derivation rounds, beyond 2^" +
                     std::to_string(kMaxKdfLog2));
}

// The extra records of a file or service header.
void check_file_extra(const std::filesystem::path& path, std::span<const uint8_t> extra) {
  for_each_extra_record(extra, [&](uint64_t type, Fields rec) {
    if (type == kFileEncryption) check_kdf(path, rec);
  });
}

// Where the first signature lies, as the library looks for it.
std::optional<uint64_t> find_signature(Window& w) {
  constexpr size_t kStep = 64 * 1024;
  for (uint64_t off = 0; off <= kSignatureSearch && off < w.size(); off += kStep) {
    std::span<const uint8_t> b = w.at(off, kStep + kMarkPrefix.size());
    std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    size_t i = s.find(kMarkPrefix);
    if (i != std::string_view::npos && i < kStep) return off + i;
  }
  return std::nullopt;
}

// The flags of a RAR 4 main header, where `w` begins (within the search
// distance) with a RAR 4 signature followed by one.
std::optional<uint16_t> rar4_main_flags(Window& w) {
  constexpr std::string_view kMark4("Rar!\x1A\x07\x00", 7);
  constexpr uint8_t kMain = 0x73;
  auto mark = find_signature(w);
  if (!mark || *mark > kSignatureSearch) return std::nullopt;
  std::span<const uint8_t> sig = w.at(*mark, kMark4.size());
  if (sig.size() != kMark4.size() || std::memcmp(sig.data(), kMark4.data(), kMark4.size()) != 0) return std::nullopt;
  std::span<const uint8_t> head = w.at(*mark + kMark4.size(), 7);
  if (head.size() != 7 || head[2] != kMain) return std::nullopt;
  return uint16_t(head[3] | head[4] << 8);
}

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

VolumeFacts check_headers(const std::filesystem::path& path) {
  VolumeFacts facts;
  Window w(path);
  auto mark = find_signature(w);
  if (!mark || *mark > kSignatureSearch) return facts;
  std::span<const uint8_t> sig = w.at(*mark, kMark5.size());
  if (sig.size() != kMark5.size() || std::memcmp(sig.data(), kMark5.data(), kMark5.size()) != 0) return facts;
  facts.rar5 = true;

  uint64_t off = *mark + kMark5.size();
  while (off < w.size()) {
    // CRC32, then the header's size, then the header.
    Fields size_field(w.at(off + 4, 3));
    auto header_size = size_field.vint();
    if (!header_size || *header_size == 0 || *header_size > kMaxHeaderSize) break;
    const uint64_t header_at = off + 4 + size_field.pos();
    std::span<const uint8_t> header = w.at(header_at, size_t(*header_size));
    if (header.size() != *header_size) break;
    Fields f(header);
    auto type = f.vint();
    auto flags = f.vint();
    if (!type || !flags) break;
    uint64_t extra = 0, data = 0;
    if (*flags & kFlagExtra) {
      auto v = f.vint();
      if (!v) break;
      extra = *v;
    }
    if (*flags & kFlagData) {
      auto v = f.vint();
      if (!v) break;
      data = *v;
    }
    if (extra > f.left()) break;
    if (*type == kHeadMain) {
      Fields body(f.rest().first(f.left() - size_t(extra)));
      auto arc_flags = body.vint();
      if (!arc_flags) break;
      facts.volume = facts.volume || (*arc_flags & kArcVolume);
      if (*arc_flags & kArcVolumeNumber) {
        if (auto n = body.vint()) facts.volume_number = *n;
      }
      check_main_extra(path, header.subspan(header.size() - size_t(extra)));
    } else if (*type == kHeadFile || *type == kHeadService) {
      check_file_extra(path, header.subspan(header.size() - size_t(extra)));
    } else if (*type == kHeadCrypt) {
      facts.encrypted_headers = true;
      check_kdf(path, Fields(f.rest()));
      break;
    } else if (*type == kHeadEnd) {
      break;
    }
    const uint64_t next = header_at + *header_size;
    if (data > w.size() - std::min(w.size(), next)) break;
    off = next + data;
  }
  return facts;
}

std::map<uint64_t, std::string> rar4_link_targets(const std::filesystem::path& path) {
  // RAR 4 blocks: CRC16, type, flags, header size, and for blocks with
  // data (flag 0x8000; file headers always) the data size after them.
  constexpr uint8_t kMain = 0x73, kFile = 0x74, kEnd = 0x7B;
  constexpr uint16_t kLongBlock = 0x8000, kMainVolume = 0x01, kMainNewNumbering = 0x10, kMainEncryptedHeaders = 0x80;
  constexpr uint16_t kSplitBefore = 0x01, kSplitAfter = 0x02, kEncrypted = 0x04, kLarge = 0x100;
  constexpr uint16_t kEndNextVolume = 0x01;
  constexpr uint8_t kUnix = 3, kStored = 0x30;
  constexpr uint64_t kMaxLinks = 1'000'000;
  const auto le16 = [](const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); };
  const auto le32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };

  std::map<uint64_t, std::string> targets;
  uint64_t entry = 0;
  // Entries are counted across the volumes of a set, a file continued
  // from the volume before counted once; the walk ends at the first
  // volume missing.
  std::filesystem::path volume = path;
  for (size_t v = 0; v < kMaxVolumes; ++v) {
    Window w(volume);
    auto mark = find_signature(w);
    if (!mark || *mark > kSignatureSearch) break;
    constexpr std::string_view kMark4("Rar!\x1A\x07\x00", 7);
    std::span<const uint8_t> sig = w.at(*mark, kMark4.size());
    if (sig.size() != kMark4.size() || std::memcmp(sig.data(), kMark4.data(), kMark4.size()) != 0) break;

    uint64_t off = *mark + kMark4.size();
    bool set = false, new_numbering = false, goes_on = false;
    while (off < w.size() && targets.size() < kMaxLinks) {
      std::span<const uint8_t> head = w.at(off, 7);
      if (head.size() != 7) break;
      const uint8_t type = head[2];
      const uint16_t flags = le16(&head[3]), header_size = le16(&head[5]);
      if (header_size < 7) break;
      std::span<const uint8_t> h = w.at(off, header_size);
      if (h.size() != header_size) break;
      uint64_t data = 0;
      if (type == kFile || (flags & kLongBlock)) {
        if (header_size < 11) break;
        data = le32(&h[7]);
      }
      if (type == kMain) {
        if (flags & kMainEncryptedHeaders) break;
        set = flags & kMainVolume;
        new_numbering = flags & kMainNewNumbering;
      }
      if (type == kEnd) {
        goes_on = set && (flags & kEndNextVolume);
        break;
      }
      if (type == kFile) {
        if (header_size < 32) break;
        const bool large = flags & kLarge;
        if (large) {
          if (header_size < 40) break;
          data |= uint64_t(le32(&h[32])) << 32;
        }
        const uint32_t attr = le32(&h[28]);
        const bool link = h[15] == kUnix && (attr & 0xF000) == 0xA000;
        if (!(flags & kSplitBefore)) {
          if (link && h[25] == kStored && !(flags & (kEncrypted | kSplitAfter)) && data <= kMaxLinkTarget) {
            std::span<const uint8_t> bytes = w.at(off + header_size, size_t(data));
            if (bytes.size() == data && uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))) == le32(&h[16]))
              targets[entry].assign(bytes.begin(), bytes.end());
          }
          ++entry;
        }
      }
      const uint64_t next = off + header_size;
      if (data > w.size() - std::min(w.size(), next)) break;
      off = next + data;
    }
    if (!goes_on) break;
    volume = next_volume_name(volume, new_numbering);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(volume, ec)) break;
  }
  return targets;
}

namespace {

// The last run of digits in `s` before `end`, as [begin, end).
std::optional<std::pair<size_t, size_t>> last_digits(const std::string& s, size_t end) {
  size_t e = end;
  while (e > 0 && !(s[e - 1] >= '0' && s[e - 1] <= '9')) --e;
  if (e == 0) return std::nullopt;
  size_t b = e;
  while (b > 0 && s[b - 1] >= '0' && s[b - 1] <= '9') --b;
  return std::make_pair(b, e);
}

size_t extension_dot(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::filesystem::path first_volume_name(const std::filesystem::path& path, bool new_numbering) {
  std::string name = path.filename().string();
  const size_t dot = extension_dot(name);
  if (new_numbering) {
    if (auto d = last_digits(name, dot)) {
      std::string one(d->second - d->first, '0');
      one.back() = '1';
      name.replace(d->first, d->second - d->first, one);
    }
  } else if (dot < name.size()) {
    name.replace(dot + 1, std::string::npos, "rar");
  }
  return path.parent_path() / name;
}

std::filesystem::path next_volume_name(const std::filesystem::path& path, bool new_numbering) {
  std::string name = path.filename().string();
  const size_t dot = extension_dot(name);
  if (new_numbering) {
    auto d = last_digits(name, dot);
    if (!d) return path.parent_path() / (name.substr(0, dot) + ".part2" + name.substr(dot));
    size_t i = d->second;
    while (i > d->first) {
      char& c = name[--i];
      if (c != '9') {
        ++c;
        return path.parent_path() / name;
      }
      c = '0';
    }
    name.insert(d->first, "1");
    return path.parent_path() / name;
  }
  // "rar" -> "r00"; "r00" -> "r01"; "r99" -> "s00".
  std::string ext = dot < name.size() ? name.substr(dot + 1) : "";
  if (ext.size() != 3 || !(ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9')) {
    ext = std::string(1, ext.empty() ? 'r' : ext[0]) + "00";
  } else {
    int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
    if (n == 100) {
      ext[0] = char(ext[0] + 1);
      n = 0;
    }
    ext[1] = char('0' + n / 10);
    ext[2] = char('0' + n % 10);
  }
  return path.parent_path() / (name.substr(0, std::min(dot, name.size())) + "." + ext);
}

std::vector<std::filesystem::path> set_volumes(const std::filesystem::path& path) {
  constexpr uint16_t kMainVolume = 0x01, kMainNewNumbering = 0x10;
  bool volume = false, new_numbering = true;
  try {
    const VolumeFacts facts = check_headers(path);
    if (facts.rar5) {
      volume = facts.volume || facts.encrypted_headers;
    } else {
      Window w(path);
      if (const auto flags = rar4_main_flags(w)) {
        volume = *flags & kMainVolume;
        new_numbering = *flags & kMainNewNumbering;
      }
    }
  } catch (const std::exception&) {
    // Reading it fails in its own words.
  }
  if (!volume) return {path};
  std::filesystem::path at = first_volume_name(path, new_numbering);
  if (!regular_file(at)) at = path;
  std::vector<std::filesystem::path> parts;
  bool named = false;
  for (; parts.size() < kMaxVolumes && regular_file(at); at = next_volume_name(at, new_numbering)) {
    named = named || at == path;
    parts.push_back(at);
  }
  if (!named) parts.insert(parts.begin(), path);
  return parts;
}

}  // namespace morvane::formats::rar
