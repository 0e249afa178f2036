/*
 * Turns a joined multi-segment ZIP into an ordinary single-file archive by editing its records in
 * place. It finds the end record in the file's tail, follows the Zip64 locator when there is one,
 * rewrites the offset and disk number of each central directory header, then writes the end
 * records last. Every segment-relative position goes through one table of segment starts. Fields
 * keep their width and records their length, so no byte of the file moves. Writes go out along the
 * way, so a throw can leave the file partly rewritten.
 */
#include "formats/zip/spanned.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {

namespace {

using Kind = FormatError::Kind;

// The same bounds the reader puts on a directory: a hostile end record must
// not make the rewrite walk more than the reader would accept.
constexpr uint64_t kMaxSpannedEntries = 4'000'000;
constexpr uint64_t kMaxSpannedDirectoryBytes = uint64_t(512) << 20;
// The archive comment's length is a 16-bit field, so the end record starts at most this far before
// the end of the file.
constexpr size_t kEndSearch = kEndSize + 0xFFFF;

[[noreturn]] void invalid(const std::string& what) { throw FormatError(Kind::Corrupt, "Spanned ZIP: " + what); }

class Rewriter {
 public:
  // Running sums in join order: sizes 100, 50 and 70 give starts 0, 100 and 150, so byte 20 of
  // disk 1 is byte 120 of the file.
  Rewriter(base::File& file, std::span<const uint64_t> sizes) : file_(file) {
    uint64_t at = 0;
    for (uint64_t s : sizes) {
      starts_.push_back(at);
      at += s;
    }
  }

  // Where byte `offset` of segment `disk` lies in the joined file.
  uint64_t absolute(uint64_t disk, uint64_t offset) const {
    if (disk >= starts_.size())
      invalid("a record names segment " + std::to_string(disk + 1) + " of " + std::to_string(starts_.size()));
    uint64_t at = starts_[disk] + offset;
    // The first test catches a sum that wrapped past 64 bits. A position equal to the file size
    // passes, so callers still check the length they read there.
    if (at < offset || at > file_.size()) invalid("a record points past the end of the archive");
    return at;
  }

  void run() {
    const uint64_t size = file_.size();
    if (size < kEndSize) invalid("no end of central directory");
    const size_t tail_len = size_t(std::min<uint64_t>(size, kEndSearch));
    const uint64_t tail_start = size - tail_len;
    std::vector<uint8_t> tail(tail_len);
    file_.pread_exact(tail.data(), tail_len, tail_start);
    std::optional<size_t> end_pos;
    // Runs backwards so that the match nearest the end wins. With a 100-byte tail and the 22-byte
    // record the first i tried is 78; the size check above keeps this subtraction from wrapping.
    for (size_t i = tail_len - kEndSize + 1; i-- > 0;) {
      if (base::load_le32(&tail[i]) == kEndSig && i + kEndSize + base::load_le16(&tail[i + 20]) <= tail_len) {
        end_pos = i;
        break;
      }
    }
    if (!end_pos) invalid("no end of central directory");
    uint8_t* eocd = &tail[*end_pos];
    const uint64_t eocd_at = tail_start + *end_pos;
    uint64_t cd_disk = base::load_le16(eocd + 6);
    uint64_t entries = base::load_le16(eocd + 10);
    uint64_t cd_size = base::load_le32(eocd + 12);
    uint64_t cd_offset = base::load_le32(eocd + 16);

    std::optional<uint64_t> z64_at;
    uint8_t z64[kZip64EndSize];
    // The locator, if present, sits directly before the end record. Its Zip64 record then replaces
    // the classic values read above.
    if (eocd_at >= kZip64LocatorSize) {
      uint8_t loc[kZip64LocatorSize];
      file_.pread_exact(loc, sizeof loc, eocd_at - kZip64LocatorSize);
      if (base::load_le32(loc) == kZip64LocatorSig) {
        const uint64_t at = absolute(base::load_le32(loc + 4), base::load_le64(loc + 8));
        if (at > size - kZip64EndSize) invalid("Zip64 end record past the end");
        file_.pread_exact(z64, sizeof z64, at);
        if (base::load_le32(z64) != kZip64EndSig) invalid("Zip64 end record not found");
        z64_at = at;
        cd_disk = base::load_le32(z64 + 20);
        entries = base::load_le64(z64 + 32);
        cd_size = base::load_le64(z64 + 40);
        cd_offset = base::load_le64(z64 + 48);
        base::store_le32(loc + 4, 0);
        base::store_le64(loc + 8, at);
        base::store_le32(loc + 16, 1);
        file_.pwrite_all(loc, sizeof loc, eocd_at - kZip64LocatorSize);
      }
    }
    if (entries > kMaxSpannedEntries || cd_size > kMaxSpannedDirectoryBytes)
      throw FormatError(Kind::Limit, "Spanned ZIP directory is beyond the limits");
    const uint64_t cd_at = absolute(cd_disk, cd_offset);
    // Cannot wrap, because absolute() has already held cd_at to the file size.
    if (cd_size > size - cd_at) invalid("central directory past the end");
    rewrite_directory(cd_at, cd_size, entries);

    if (z64_at) {
      base::store_le32(z64 + 16, 0);
      base::store_le32(z64 + 20, 0);
      base::store_le64(z64 + 24, entries);
      base::store_le64(z64 + 48, cd_at);
      file_.pwrite_all(z64, sizeof z64, *z64_at);
    }
    base::store_le16(eocd + 4, 0);
    base::store_le16(eocd + 6, 0);
    // With one disk, the count for this disk equals the total: a last segment that listed 3 of 40
    // entries now says 40. The all-ones marker stays, as it sends readers to the Zip64 record.
    if (base::load_le16(eocd + 8) != kMax16) base::store_le16(eocd + 8, base::load_le16(eocd + 10));
    if (base::load_le32(eocd + 16) != kMax32) {
      // The all-ones value is itself the Zip64 marker, so it cannot serve as a real offset either.
      if (cd_at >= kMax32) invalid("central directory offset needs Zip64");
      base::store_le32(eocd + 16, uint32_t(cd_at));
    }
    file_.pwrite_all(eocd, kEndSize, eocd_at);
  }

 private:
  void rewrite_directory(uint64_t at, uint64_t cd_size, uint64_t entries) {
    const uint64_t end = at + cd_size;
    std::vector<uint8_t> rec;
    for (uint64_t i = 0; i < entries; ++i) {
      if (end - at < kCentralHeaderSize) invalid("central directory too small for its entries");
      rec.resize(kCentralHeaderSize);
      file_.pread_exact(rec.data(), kCentralHeaderSize, at);
      if (base::load_le32(rec.data()) != kCentralHeaderSig) invalid("invalid central directory header");
      const size_t nlen = base::load_le16(&rec[28]), xlen = base::load_le16(&rec[30]), clen = base::load_le16(&rec[32]);
      const size_t len = kCentralHeaderSize + nlen + xlen + clen;
      if (end - at < len) invalid("central directory too small for its entries");
      // Growing the buffer keeps the fixed header already read, so only the variable part is
      // fetched next.
      rec.resize(len);
      file_.pread_exact(rec.data() + kCentralHeaderSize, len - kCentralHeaderSize, at + kCentralHeaderSize);
      patch_entry(rec, nlen, xlen);
      file_.pwrite_all(rec.data(), rec.size(), at);
      at += len;
    }
  }

  void patch_entry(std::vector<uint8_t>& rec, size_t nlen, size_t xlen) {
    const uint32_t usize32 = base::load_le32(&rec[24]), csize32 = base::load_le32(&rec[20]);
    const uint32_t offset32 = base::load_le32(&rec[42]);
    const uint16_t disk16 = base::load_le16(&rec[34]);
    uint64_t disk = disk16, offset = offset32;
    // The Zip64 extra holds, in this order, only the fields whose classic
    // value overflowed.
    uint8_t* z_offset = nullptr;
    uint8_t* z_disk = nullptr;
    std::span<uint8_t> extra(rec.data() + kCentralHeaderSize + nlen, xlen);
    for_each_extra(std::span<const uint8_t>(extra), [&](uint16_t id, std::span<const uint8_t> body) {
      if (id != kExtraZip64) return;
      // Writing through this pointer changes rec only as long as for_each_extra hands out views
      // into the span it was given.
      uint8_t* p = const_cast<uint8_t*>(body.data());
      size_t pos = 0;
      auto take = [&](size_t n) -> uint8_t* {
        if (pos + n > body.size()) invalid("short Zip64 extra field");
        uint8_t* q = p + pos;
        pos += n;
        return q;
      };
      // The sizes are skipped only to advance pos: if just the uncompressed size and the offset
      // overflowed, the offset is at byte 8 of the body.
      if (usize32 == kMax32) take(8);
      if (csize32 == kMax32) take(8);
      if (offset32 == kMax32) z_offset = take(8);
      if (disk16 == kMax16) z_disk = take(4);
    });
    if (z_offset) offset = base::load_le64(z_offset);
    if (z_disk) disk = base::load_le32(z_disk);
    const uint64_t abs = absolute(disk, offset);
    if (z_offset) {
      base::store_le64(z_offset, abs);
    } else {
      // The record has no room for a wider field. With 2 GiB segments, an entry at the start of
      // the third lands at 4 GiB and is refused here.
      if (abs >= kMax32) invalid("an entry offset needs Zip64");
      base::store_le32(&rec[42], uint32_t(abs));
    }
    // The disk number is cleared where it was stored; a classic field holding the marker keeps it,
    // so readers still look in the extra.
    if (z_disk)
      base::store_le32(z_disk, 0);
    else
      base::store_le16(&rec[34], 0);
  }

  base::File& file_;
  std::vector<uint64_t> starts_;
};

}  // namespace

void unspan(base::File& joined, std::span<const uint64_t> segment_sizes) { Rewriter(joined, segment_sizes).run(); }

}  // namespace morvane::formats::zip
