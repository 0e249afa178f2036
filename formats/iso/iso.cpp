// Hand-written rather than over libcdio: the walk must refuse directory
// loops and merge multi-extent files, and it streams entries one record at a
// time instead of building the whole tree.
//
// Layout: 2048-byte sectors; volume descriptors from sector 16 (type 1
// primary, 2 supplementary, 255 terminator; "CD001" at byte 1), the root
// directory record at byte 156 of a descriptor. A directory is an extent of
// records that never cross a sector boundary (a zero length byte pads to the
// next sector): length, extended-attribute length, extent (LBA, both byte
// orders), data length (both orders), recording date (7 bytes), flags
// (0x02 directory, 0x80 more extents follow), name length, name, a pad byte
// when the name length is even, then the System Use area where Rock Ridge
// keeps its SUSP entries (NM name, SL link, PX mode, CE continuation, RE
// and CL for relocated directories).
#include "formats/iso/iso.h"

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/io.h"
#include "formats/times.h"
#include "formats/unicode.h"

namespace morvane::formats::iso {

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint32_t kFirstDescriptor = 16;

[[noreturn]] void corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, what); }

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Extent {
  uint64_t offset;
  uint64_t length;
};

struct Record {
  uint32_t lba = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  std::string raw_name;             // the identifier bytes
  std::vector<uint8_t> system_use;  // Rock Ridge lives here
  int64_t mtime_ns = 0;
  bool is_dir() const { return flags & 0x02; }
  bool is_self_or_parent() const { return raw_name.size() == 1 && (raw_name[0] == 0 || raw_name[0] == 1); }
};

int64_t record_time(const uint8_t* d) {
  std::tm tm{};
  tm.tm_year = d[0];
  tm.tm_mon = d[1] ? d[1] - 1 : 0;
  tm.tm_mday = d[2] ? d[2] : 1;
  tm.tm_hour = d[3];
  tm.tm_min = d[4];
  tm.tm_sec = d[5];
  int64_t t = int64_t(timegm(&tm)) - int64_t(int8_t(d[6])) * 15 * 60;
  return unix_time_to_ns(t).value_or(0);
}

// What Rock Ridge says about one record.
struct RockRidge {
  bool has_name = false;
  std::string name;
  bool is_symlink = false;
  std::string link;
  std::optional<uint32_t> mode;
  std::optional<uint32_t> links;           // the file's link count
  std::optional<uint32_t> serial;          // the file's serial number (Rock Ridge 1.12)
  bool relocated = false;                  // RE: the real place of a moved directory; hidden
  std::optional<uint32_t> child_location;  // CL: a stand-in for a moved directory
};

}  // namespace

struct IsoReader::Impl {
  base::File file;
  LinkText link;  // the current entry's, when it is a symbolic link
  uint64_t image_size = 0;
  NameSource source = NameSource::Plain;
  uint32_t susp_skip = 0;

  struct Cursor {
    uint64_t start;   // byte offset of the directory extent
    uint64_t length;  // its data length
    uint64_t pos = 0;
    size_t prefix_length = 0;                   // of `path`: this directory's own path
    std::shared_ptr<const std::string> folder;  // that path, once a first name in it is kept
    std::vector<uint8_t> sector = std::vector<uint8_t>(kSector);
    uint64_t loaded = UINT64_MAX;  // index of the sector in `sector`
  };
  std::vector<Cursor> stack;
  // The open directories are one chain from the root, so one string holds
  // every prefix: each level costs its own name, never a copy of its
  // parent's path.
  std::string path;
  std::unordered_set<uint64_t> visited;  // directory extents already walked

  // Budgets in the image's own size. Directories, continuation areas and
  // file extents of a sound image never share bytes, except hard links
  // (files that repeat an earlier file's extent), so none of the walk's
  // work can exceed what the image holds; a crafted image that reuses its
  // bytes is refused as soon as it passes that.
  uint64_t directory_bytes = 0;
  uint64_t continuation_bytes = 0;
  uint64_t file_bytes = 0;
  uint64_t repeated_bytes = 0;
  // A file's extents by their first extent: a repeat is a hard link.
  std::unordered_map<uint64_t, uint64_t> file_extents;

  // What makes names one file (see iso.h), and the first name of each.
  // The image chooses every field, so they are ordered, never hashed.
  struct LinkKey {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::optional<uint32_t> serial;
    std::optional<uint32_t> mode;
    int64_t mtime_ns = 0;
    auto operator<=>(const LinkKey&) const = default;
  };
  struct FirstName {
    std::shared_ptr<const std::string> folder;  // shared by the names of one directory
    std::string name;
  };
  std::map<LinkKey, FirstName> first_names;

  std::vector<Extent> data;  // of the current file
  size_t data_index = 0;
  uint64_t data_pos = 0;
  std::string data_damage;  // why the current file's data cannot be read

  uint64_t continuation_budget() const { return image_size + kContinuationSlack; }
  uint64_t repeat_budget() const { return image_size + kRepeatSlack; }

  void charge(uint64_t& spent, uint64_t bytes, uint64_t budget, const char* what) {
    if (bytes > budget - std::min(spent, budget)) throw FormatError(FormatError::Kind::Limit, what);
    spent += bytes;
  }

  void read_at(uint64_t offset, void* p, size_t n, const char* what) {
    if (offset > image_size || n > image_size - offset)
      corrupt(std::string("ISO 9660 ") + what + " lies outside the image");
    file.pread_exact(p, n, offset);
  }

  // The next record of the top directory, or false at its end.
  bool next_record(Cursor& c, Record& r) {
    while (c.pos < c.length) {
      uint64_t index = c.pos / kSector;
      size_t in = size_t(c.pos % kSector);
      if (index != c.loaded) {
        read_at(c.start + index * kSector, c.sector.data(), kSector, "directory");
        c.loaded = index;
      }
      uint8_t len = c.sector[in];
      if (len == 0) {
        c.pos = (index + 1) * kSector;
        continue;
      }
      const uint8_t* p = c.sector.data() + in;
      if (len < 34 || in + len > kSector || p[32] == 0 || 33u + p[32] > len)
        corrupt("ISO 9660 directory record is damaged");
      r.lba = le32(p + 2) + p[1];
      r.size = le32(p + 10);
      r.flags = p[25];
      r.mtime_ns = record_time(p + 18);
      r.raw_name.assign(reinterpret_cast<const char*>(p + 33), p[32]);
      size_t su = 33 + p[32] + (p[32] % 2 == 0 ? 1 : 0);
      r.system_use.assign(p + std::min<size_t>(su, len), p + len);
      c.pos += len;
      return true;
    }
    return false;
  }

  RockRidge rock_ridge(const Record& r) {
    RockRidge rr;
    std::vector<uint8_t> area(r.system_use.begin() + std::min<size_t>(susp_skip, r.system_use.size()),
                              r.system_use.end());
    bool name_continues = false;
    bool link_continues = false;  // the last SL component goes on in the next one
    size_t hops = 0;
    for (;;) {
      std::optional<Extent> next;
      size_t i = 0;
      while (i + 4 <= area.size()) {
        const uint8_t* e = area.data() + i;
        size_t len = e[2];
        if (len < 4 || i + len > area.size()) break;
        std::string_view sig(reinterpret_cast<const char*>(e), 2);
        if (sig == "NM" && len >= 5) {
          uint8_t f = e[4];
          if (!name_continues) rr.name.clear();
          if (f & 0x02)
            rr.name += ".";
          else if (f & 0x04)
            rr.name += "..";
          else
            rr.name.append(reinterpret_cast<const char*>(e + 5), len - 5);
          rr.has_name = true;
          name_continues = f & 0x01;
          if (rr.name.size() > kMaxNameBytes) corrupt("ISO 9660 Rock Ridge name is longer than 255 bytes");
        } else if (sig == "SL" && len >= 5) {
          rr.is_symlink = true;
          size_t k = 5;
          while (k + 2 <= len) {
            uint8_t cf = e[k], cl = e[k + 1];
            if (k + 2 + cl > len) break;
            std::string part;
            if (cf & 0x02)
              part = ".";
            else if (cf & 0x04)
              part = "..";
            else if (cf & 0x08)
              part = "";
            else
              part.assign(reinterpret_cast<const char*>(e + k + 2), cl);
            if (cf & 0x08)
              rr.link = "/";
            else {
              if (!link_continues && !rr.link.empty() && rr.link.back() != '/') rr.link += '/';
              rr.link += part;
            }
            link_continues = cf & 0x01;
            k += 2 + cl;
          }
        } else if (sig == "PX" && len >= 12) {
          rr.mode = le32(e + 4);
          if (len >= 20) rr.links = le32(e + 12);
          if (len >= 44) rr.serial = le32(e + 36);
        } else if (sig == "RE") {
          rr.relocated = true;
        } else if (sig == "CL" && len >= 12) {
          rr.child_location = le32(e + 4);
        } else if (sig == "CE" && len >= 28) {
          uint64_t off = uint64_t(le32(e + 4)) * kSector + le32(e + 12);
          uint64_t n = le32(e + 20);
          if (n > kSector) corrupt("ISO 9660 Rock Ridge continuation is too long");
          next = Extent{off, n};
        } else if (sig == "ST") {
          break;
        }
        i += len;
      }
      if (!next) break;
      if (++hops > kMaxContinuations) corrupt("ISO 9660 Rock Ridge continuations form a chain too long");
      charge(continuation_bytes, next->length, continuation_budget(),
             "ISO 9660 Rock Ridge continuations reuse more of the image than it holds");
      area.resize(size_t(next->length));
      read_at(next->offset, area.data(), area.size(), "Rock Ridge continuation");
    }
    return rr;
  }

  std::string plain_name(const Record& r, bool joliet) const {
    std::string name;
    if (joliet) {
      std::u16string units;
      for (size_t i = 0; i + 1 < r.raw_name.size(); i += 2)
        units += char16_t(uint8_t(r.raw_name[i]) << 8 | uint8_t(r.raw_name[i + 1]));
      name = utf16_to_utf8(units);
    } else {
      name = r.raw_name;
    }
    if (!r.is_dir()) {
      size_t semi = name.find(';');
      if (semi != std::string::npos) name.resize(semi);
      if (!name.empty() && name.back() == '.') name.pop_back();
    }
    return name;
  }

  // Opens a directory below the top one; `path` already ends in its path.
  void push_directory(uint64_t lba, uint64_t length) {
    if (!visited.insert(lba).second) corrupt("ISO 9660 directory tree loops back on itself");
    if (stack.size() >= kMaxDepth) throw FormatError(FormatError::Kind::Limit, "ISO 9660 directory tree is too deep");
    charge(directory_bytes, length, image_size, "ISO 9660 directories claim more of the image than it holds");
    Cursor c;
    c.start = lba * kSector;
    c.length = length;
    c.prefix_length = path.size();
    stack.push_back(std::move(c));
  }

  void pop_directory() {
    stack.pop_back();
    path.resize(stack.empty() ? 0 : stack.back().prefix_length);
  }

  // Counts a file's data against the image: new data against its size,
  // the repeat of an earlier file's extents (a hard link) against a
  // second allowance of the same size, so that neither a listing nor an
  // extraction can make much more of an image than it holds.
  void charge_file_data(const std::vector<Extent>& extents, uint64_t total) {
    if (total == 0) return;
    auto [at, fresh] = file_extents.try_emplace(extents.front().offset, total);
    if (!fresh && at->second == total && extents.size() == 1) {
      charge(repeated_bytes, total, repeat_budget(), "ISO 9660 files repeat more data than the image holds");
      return;
    }
    charge(file_bytes, total, image_size, "ISO 9660 files claim more data than the image holds");
  }

  // A later name of the current file (its data in `data`, of `size`
  // bytes, named `name` in the top directory) becomes a hard link to the
  // first one. That keeps its data too, so it reads whole where the first
  // name was left out.
  void name_again(Entry& entry, const RockRidge& rr, const std::string& name, uint64_t size) {
    if (size == 0 || (rr.links && *rr.links < 2)) return;
    // Extents that follow each other read as one run; others are not
    // compared and are never linked.
    for (size_t i = 0; i + 1 < data.size(); ++i)
      if (data[i].length % kSector != 0 || data[i + 1].offset != data[i].offset + data[i].length) return;
    LinkKey key{data.front().offset, size, rr.serial, rr.mode, entry.mtime_ns.value_or(0)};
    if (auto it = first_names.find(key); it != first_names.end()) {
      const FirstName& first = it->second;
      entry.type = EntryType::Hardlink;
      entry.link_target = first.folder->empty() ? first.name : *first.folder + "/" + first.name;
      return;
    }
    if (first_names.size() >= kMaxLinkedFiles) return;
    Cursor& c = stack.back();
    if (!c.folder) c.folder = std::make_shared<const std::string>(path.substr(0, c.prefix_length));
    first_names.emplace(std::move(key), FirstName{c.folder, name});
  }

  explicit Impl(const std::filesystem::path& path) : file(base::File::open_read(path)), image_size(file.size()) {
    std::vector<uint8_t> d(kSector);
    std::optional<std::vector<uint8_t>> primary, joliet;
    for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
      uint64_t off = (kFirstDescriptor + i) * kSector;
      if (off + kSector > image_size) break;
      file.pread_exact(d.data(), kSector, off);
      if (std::memcmp(d.data() + 1, "CD001", 5) != 0) break;
      if (d[0] == 255) break;
      if (d[0] == 1 && !primary) primary = d;
      if (d[0] == 2 && !joliet && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E'))
        joliet = d;
    }
    if (!primary) corrupt("Not an ISO 9660 image (no primary volume descriptor)");
    if (le16(primary->data() + 128) != kSector)
      throw FormatError(FormatError::Kind::Unsupported, "ISO 9660 logical block size is not 2048");

    const uint8_t* root = primary->data() + 156;
    uint32_t root_lba = le32(root + 2) + root[1];
    uint32_t root_size = le32(root + 10);
    // Rock Ridge announces itself with an SP entry in the root's "." record.
    push_directory(root_lba, root_size);
    Record first;
    bool rock = false;
    if (next_record(stack.back(), first) && first.system_use.size() >= 7 && first.system_use[0] == 'S' &&
        first.system_use[1] == 'P' && first.system_use[4] == 0xBE && first.system_use[5] == 0xEF) {
      rock = true;
      susp_skip = first.system_use[6];
    }
    stack.back().pos = 0;
    if (rock) {
      source = NameSource::RockRidge;
    } else if (joliet) {
      source = NameSource::Joliet;
      stack.clear();
      visited.clear();
      directory_bytes = 0;
      const uint8_t* jroot = joliet->data() + 156;
      push_directory(le32(jroot + 2) + jroot[1], le32(jroot + 10));
    }
  }
};

IsoReader::IsoReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>(path)) {}
IsoReader::~IsoReader() = default;

NameSource IsoReader::name_source() const { return impl_->source; }

bool IsoReader::next_entry(Entry& entry) {
  Impl& s = *impl_;
  s.link.clear();
  s.data.clear();
  s.data_damage.clear();
  s.data_index = 0;
  s.data_pos = 0;
  Record r;
  while (!s.stack.empty()) {
    Impl::Cursor& c = s.stack.back();
    if (!s.next_record(c, r)) {
      s.pop_directory();
      continue;
    }
    if (r.is_self_or_parent()) continue;

    std::string name;
    RockRidge rr;
    if (s.source == NameSource::RockRidge) {
      rr = s.rock_ridge(r);
      if (rr.relocated) continue;
      name = rr.has_name ? rr.name : s.plain_name(r, false);
    } else {
      name = s.plain_name(r, s.source == NameSource::Joliet);
    }
    s.path.resize(c.prefix_length);
    if (c.prefix_length + 1 + name.size() > kMaxPathBytes)
      throw FormatError(FormatError::Kind::Limit,
                        "ISO 9660 path is longer than the limit of " + std::to_string(kMaxPathBytes) + " bytes");
    if (!s.path.empty()) s.path += '/';
    s.path += name;

    entry = Entry{};
    entry.mtime_ns = r.mtime_ns;
    if (rr.mode) entry.mode = *rr.mode & 07777;

    if (rr.child_location) {
      // A moved directory: its own "." record gives its length.
      Impl::Cursor probe;
      probe.start = uint64_t(*rr.child_location) * kSector;
      probe.length = kSector;
      Record self;
      if (!s.next_record(probe, self)) corrupt("ISO 9660 relocated directory is damaged");
      r.flags |= 0x02;
      r.lba = *rr.child_location;
      r.size = self.size;
    }
    entry.path = s.path;
    if (r.is_dir()) {
      entry.type = EntryType::Directory;
      s.push_directory(r.lba, r.size);
      return true;
    }
    if (rr.is_symlink) {
      entry.type = EntryType::Symlink;
      entry.link_target = rr.link;
      s.link.hold(entry);
      return true;
    }
    entry.type = EntryType::File;
    // A file over 4 GiB is several records of one name; all but the last
    // carry the "more extents" flag.
    s.data.push_back({uint64_t(r.lba) * kSector, r.size});
    uint64_t total = r.size;
    while (r.flags & 0x80) {
      if (s.data.size() >= kMaxExtentsPerFile)
        throw FormatError(FormatError::Kind::Limit, "ISO 9660 file has too many extents");
      if (!s.next_record(s.stack.back(), r)) corrupt("ISO 9660 multi-extent file ends early");
      s.data.push_back({uint64_t(r.lba) * kSector, r.size});
      total += r.size;
    }
    // Data past the end of the image is damage of this file alone: it is
    // listed (as empty, its declared size being no measure of anything),
    // reading it is the error, and the files after it still read.
    for (const auto& x : s.data)
      if (x.offset > s.image_size || x.length > s.image_size - x.offset)
        s.data_damage = "ISO 9660 file data lies outside the image: " + entry.path;
    if (!s.data_damage.empty()) {
      s.data.clear();
      total = 0;
    }
    s.charge_file_data(s.data, total);
    entry.size = total;
    s.name_again(entry, rr, name, total);
    return true;
  }
  return false;
}

size_t IsoReader::read_data(std::span<uint8_t> buffer) {
  Impl& s = *impl_;
  if (s.link.active()) return s.link.read(buffer);
  if (!s.data_damage.empty()) corrupt(s.data_damage);
  while (s.data_index < s.data.size()) {
    const Extent& x = s.data[s.data_index];
    if (s.data_pos == x.length) {
      ++s.data_index;
      s.data_pos = 0;
      continue;
    }
    if (buffer.empty()) return 0;
    size_t n = size_t(std::min<uint64_t>(buffer.size(), x.length - s.data_pos));
    s.file.pread_exact(buffer.data(), n, x.offset + s.data_pos);
    s.data_pos += n;
    return n;
  }
  return 0;
}

std::unique_ptr<ArchiveReader> open_iso(const std::filesystem::path& path) { return std::make_unique<IsoReader>(path); }

bool sniff_iso(std::span<const uint8_t> head) {
  constexpr size_t at = kFirstDescriptor * kSector + 1;
  return head.size() >= at + 5 && std::memcmp(head.data() + at, "CD001", 5) == 0;
}

}  // namespace morvane::formats::iso
