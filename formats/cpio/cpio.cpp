// The newc header is 110 ASCII bytes: the 6-byte magic, then thirteen
// 8-digit hexadecimal fields (ino, mode, uid, gid, nlink, mtime, filesize,
// devmajor, devminor, rdevmajor, rdevminor, namesize, check). The name
// (namesize bytes, NUL included) follows, padded so header plus name is a
// multiple of 4; then the data, padded to a multiple of 4.
#include "formats/cpio/cpio.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/io.h"
#include "base/utf8.h"
#include "formats/input.h"
#include "formats/times.h"

namespace morvane::formats::cpio {

namespace {

constexpr size_t kHeaderSize = 110;
constexpr char kTrailer[] = "TRAILER!!!";
const std::string kTruncated = "Truncated cpio archive";

[[noreturn]] void corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, what); }

uint32_t hex_field(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t c = p[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      corrupt("Invalid header field in cpio archive");
    v = v << 4 | d;
  }
  return v;
}

uint32_t pad4(uint64_t n) { return uint32_t((4 - n % 4) % 4); }

}  // namespace

struct CpioReader::Impl {
  base::InputStream& in;
  bool checksummed = false;  // "070702"
  bool ended = false;
  uint32_t mode = 0;
  uint32_t expected_sum = 0;
  uint32_t sum = 0;
  uint64_t remaining = 0;  // data bytes of the current entry not yet taken
  uint32_t padding = 0;    // after the data
  bool have_entry = false;
  bool sum_checked = false;
  bool regular = false;
  std::string held;  // a symlink's data, read ahead
  size_t held_pos = 0;
  bool holding = false;

  // Hard links: every name of a file shares its (device, inode) and only
  // one of them, the last as written by cpio itself, carries the data.
  // Names met before it wait for it and follow it as links to it.
  using Inode = std::tuple<uint32_t, uint32_t, uint32_t>;
  std::map<Inode, std::vector<Entry>> waiting;
  std::vector<Inode> waiting_order;  // first met first, for the end
  uint64_t waiting_count = 0;
  std::map<Inode, std::string> holders;  // the name that carried the data
  std::deque<Entry> queued;              // links ready to be handed out

  explicit Impl(base::InputStream& s) : in(s), file(dynamic_cast<base::FileReader*>(&s)) {}

  // A compressed payload (an RPM's) is passed over by decoding it.
  std::function<void()> check_cancel;

  // A file is moved through by seeking. Its size is asked once (a system
  // call), not at every entry, and again only when a skip would pass it.
  base::FileReader* file;
  std::optional<uint64_t> file_size;
  void skip(uint64_t n, const std::string& what = kTruncated) {
    if (!file || n == 0) return skip_or_corrupt(in, n, what, check_cancel);
    const uint64_t pos = file->position();
    if (!file_size || n > *file_size - std::min(pos, *file_size)) file_size = file->size();
    if (n > *file_size - std::min(pos, *file_size)) corrupt(what);
    file->seek(pos + n);
  }

  void finish_entry() {
    if (!have_entry) return;
    if (holding) {
      holding = false;
    } else if (remaining > 0) {
      skip(remaining);
      remaining = 0;
    }
    skip(padding);
    have_entry = false;
  }

  // GNU cpio sums only regular files and writes 0 for everything else.
  void check_sum() {
    if (checksummed && regular && !sum_checked) {
      sum_checked = true;
      if (sum != expected_sum) corrupt("cpio checksum mismatch");
    }
  }
};

CpioReader::CpioReader(base::InputStream& source) : impl_(std::make_unique<Impl>(source)) {}
CpioReader::~CpioReader() = default;

uint32_t CpioReader::raw_mode() const { return impl_->mode; }

bool CpioReader::next_entry(Entry& entry) {
  Impl& s = *impl_;
  s.finish_entry();
  if (!s.queued.empty()) {
    entry = std::move(s.queued.front());
    s.queued.pop_front();
    s.mode = 0x8000 | (entry.mode ? *entry.mode : 0);
    s.remaining = 0;
    s.padding = 0;
    s.regular = false;  // no data of its own, so no sum
    s.have_entry = true;
    s.holding = false;
    return true;
  }
  if (s.ended) return false;
  for (;;) {
    switch (next_header(entry)) {
      case Header::Entry:
        return true;
      case Header::Waiting:
        continue;
      case Header::Trailer:
        s.ended = true;
        // Names of a file whose data never came: a file that is empty.
        for (const auto& inode : s.waiting_order)
          for (auto& e : s.waiting[inode]) s.queued.push_back(std::move(e));
        s.waiting.clear();
        return next_entry(entry);
    }
  }
}

CpioReader::Header CpioReader::next_header(Entry& entry) {
  Impl& s = *impl_;

  uint8_t h[kHeaderSize];
  size_t got = s.in.read_full(h, 6);
  if (got < 6) corrupt(got == 0 ? kTruncated : "Invalid magic number");
  if (std::memcmp(h, "070701", 6) == 0)
    s.checksummed = false;
  else if (std::memcmp(h, "070702", 6) == 0)
    s.checksummed = true;
  else
    corrupt("Invalid magic number");
  read_or_corrupt(s.in, h + 6, kHeaderSize - 6, kTruncated);

  const uint8_t* f = h + 6;
  uint32_t mode = hex_field(f + 8);
  const uint32_t ino = hex_field(f);
  const uint32_t nlink = hex_field(f + 32);
  const uint32_t dev_major = hex_field(f + 56);
  const uint32_t dev_minor = hex_field(f + 64);
  uint32_t mtime = hex_field(f + 40);
  uint32_t filesize = hex_field(f + 48);
  uint32_t namesize = hex_field(f + 88);
  uint32_t check = hex_field(f + 96);
  for (int i = 0; i < 13; ++i) hex_field(f + 8 * i);  // every field must be hexadecimal

  if (namesize == 0) corrupt("Entry name was not NUL-terminated");
  if (namesize > kMaxNameSize) throw FormatError(FormatError::Kind::Limit, "cpio entry name is too long");
  std::string name(namesize, '\0');
  read_or_corrupt(s.in, name.data(), namesize, "Truncated entry name");
  if (name.back() != '\0') corrupt("Entry name was not NUL-terminated");
  while (!name.empty() && name.back() == '\0') name.pop_back();
  s.skip(pad4(kHeaderSize + namesize), "Truncated entry name");

  if (name == kTrailer) return Header::Trailer;
  if (base::utf8_lossy(name) != name) corrupt("Entry name was not valid UTF-8");

  s.mode = mode;
  s.remaining = filesize;
  s.padding = pad4(filesize);
  s.expected_sum = check;
  s.sum = 0;
  s.sum_checked = false;
  s.regular = (mode & 0xF000) == 0x8000;
  s.have_entry = true;
  s.holding = false;

  entry = Entry{};
  entry.path = std::move(name);
  entry.size = filesize;
  entry.mode = mode & 07777;
  entry.mtime_ns = unix_time_to_ns(mtime);
  switch (mode & 0xF000) {
    case 0x4000:
      entry.type = EntryType::Directory;
      break;
    case 0x8000:
      entry.type = EntryType::File;
      break;
    case 0xA000:
      entry.type = EntryType::Symlink;
      break;
    default:
      entry.type = EntryType::Other;
      break;
  }
  if (s.checksummed && entry.type == EntryType::File)
    entry.checksum =
        Checksum{"SUM32", {uint8_t(check >> 24), uint8_t(check >> 16), uint8_t(check >> 8), uint8_t(check)}};
  if (entry.type == EntryType::Symlink) {
    if (filesize > kMaxLinkSize) throw FormatError(FormatError::Kind::Limit, "cpio link target is too long");
    s.held.resize(filesize);
    read_or_corrupt(s.in, s.held.data(), filesize, kTruncated);
    for (uint8_t c : s.held) s.sum += c;
    s.remaining = 0;
    s.held_pos = 0;
    s.holding = true;
    s.check_sum();
    entry.link_target = s.held;
  }
  if (entry.type == EntryType::File && nlink > 1) {
    const Impl::Inode inode{dev_major, dev_minor, ino};
    if (filesize == 0) {
      if (auto holder = s.holders.find(inode); holder != s.holders.end()) {
        entry.type = EntryType::Hardlink;
        entry.link_target = holder->second;
        s.regular = false;
        return Header::Entry;
      }
      if (++s.waiting_count > kMaxWaitingLinks)
        throw FormatError(FormatError::Kind::Limit, "cpio archive has too many hard links waiting for their data");
      auto& names = s.waiting[inode];
      if (names.empty()) s.waiting_order.push_back(inode);
      names.push_back(std::move(entry));
      s.have_entry = false;
      return Header::Waiting;
    }
    s.holders[inode] = entry.path;
    if (auto w = s.waiting.find(inode); w != s.waiting.end()) {
      for (auto& e : w->second) {
        e.type = EntryType::Hardlink;
        e.link_target = entry.path;
        s.queued.push_back(std::move(e));
      }
      w->second.clear();
    }
  }
  return Header::Entry;
}

void CpioReader::watch_cancel(std::function<void()> check) { impl_->check_cancel = std::move(check); }

size_t CpioReader::read_data(std::span<uint8_t> buffer) {
  Impl& s = *impl_;
  if (!s.have_entry || buffer.empty()) return 0;
  if (s.holding) {
    size_t k = std::min(buffer.size(), s.held.size() - s.held_pos);
    std::memcpy(buffer.data(), s.held.data() + s.held_pos, k);
    s.held_pos += k;
    return k;
  }
  if (s.remaining == 0) {
    s.check_sum();
    return 0;
  }
  size_t want = size_t(std::min<uint64_t>(buffer.size(), s.remaining));
  size_t got = s.in.read_some(buffer.data(), want);
  if (got == 0) corrupt(kTruncated);
  s.remaining -= got;
  if (s.checksummed)
    for (size_t i = 0; i < got; ++i) s.sum += buffer[i];
  if (s.remaining == 0) s.check_sum();
  return got;
}

std::unique_ptr<ArchiveReader> open_cpio(const std::filesystem::path& path) {
  return std::make_unique<FileBackedReader<CpioReader>>(path);
}

bool sniff_cpio(std::span<const uint8_t> head) {
  return head.size() >= 6 && (std::memcmp(head.data(), "070701", 6) == 0 || std::memcmp(head.data(), "070702", 6) == 0);
}

}  // namespace morvane::formats::cpio
