/*
 * Lists a ZIP archive stored in a byte range of a larger file and streams single entries out of
 * it. The constructor finds the end record from the back, follows the Zip64 records when a field
 * is saturated, and turns the central directory into the entry list. read() takes one of those
 * entries, goes through its local header to the data and hands decoded pieces to the sink. Both
 * fetch bytes through read_at(), which turns payload offsets into file positions and refuses
 * ranges outside the payload. They move the position of one shared stream, so calls must not
 * overlap.
 */
#include "sfx/payload_zip.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "base/le.h"
#include "formats/zip/zip_format.h"

namespace morvane::sfx {

namespace zf = formats::zip;

namespace {

// A payload is written by our builder; these only stop a damaged file from
// driving memory or time.
constexpr uint64_t kMaxEntries = 4'000'000;
constexpr uint64_t kMaxDirectoryBytes = 512ull << 20;
// The comment after the end record has a 16-bit length, so the record cannot start further from
// the end than this.
constexpr size_t kEndSearch = 0xFFFF + zf::kEndSize;
constexpr size_t kPiece = 64 * 1024;

[[noreturn]] void bad(const std::string& what) { throw PayloadError(what); }

}  // namespace

void PayloadZip::read_at(uint64_t offset, void* p, size_t n) {
  // Subtracting avoids a wrap: offset + n could overflow for a huge offset, while length_ - offset
  // cannot once the first test has passed.
  if (offset > length_ || n > length_ - offset) bad("ZIP record lies outside the payload");
  // A failed read leaves error bits that would make the next seek fail too, so one bad entry would
  // spoil those after it.
  file_.clear();
  file_.seekg(std::streamoff(base_ + offset));
  file_.read(static_cast<char*>(p), std::streamsize(n));
  if (!file_ || size_t(file_.gcount()) != n) bad("Failed to read the payload");
}

PayloadZip::PayloadZip(std::ifstream& file, uint64_t base, uint64_t length)
    : file_(file), base_(base), length_(length) {
  if (length < zf::kEndSize) bad("Payload is not a ZIP archive");
  size_t tail = size_t(std::min<uint64_t>(length, kEndSearch));
  std::vector<uint8_t> buf(tail);
  read_at(length - tail, buf.data(), tail);
  size_t end = SIZE_MAX;
  // Runs backwards, so the last match wins; with tail equal to kEndSize it tries just i = 0. The
  // comment length must also reach exactly to the end, which rejects most chance signatures.
  for (size_t i = tail - zf::kEndSize + 1; i-- > 0;) {
    if (base::load_le32(&buf[i]) == zf::kEndSig && i + zf::kEndSize + base::load_le16(&buf[i + 20]) == tail) {
      end = i;
      break;
    }
  }
  if (end == SIZE_MAX) bad("Payload is not a ZIP archive");
  const uint8_t* e = &buf[end];
  uint64_t count = base::load_le16(e + 10);
  uint64_t dir_size = base::load_le32(e + 12);
  uint64_t dir_offset = base::load_le32(e + 16);
  // The index counts from the start of the tail: length 100,000, tail 65,557 and end 65,535 give
  // payload offset 99,978.
  uint64_t end_offset = length - tail + end;
  // The locator is looked for only when a field is saturated, so a last entry name that happens to
  // resemble one is not mistaken for it. The Zip64 record then replaces all three values.
  if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
    if (end_offset < zf::kZip64LocatorSize) bad("Zip64 locator missing");
    uint8_t loc[zf::kZip64LocatorSize];
    read_at(end_offset - zf::kZip64LocatorSize, loc, sizeof loc);
    if (base::load_le32(loc) != zf::kZip64LocatorSig) bad("Zip64 locator missing");
    uint8_t rec[zf::kZip64EndSize];
    read_at(base::load_le64(loc + 8), rec, sizeof rec);
    if (base::load_le32(rec) != zf::kZip64EndSig) bad("Zip64 end record missing");
    count = base::load_le64(rec + 32);
    dir_size = base::load_le64(rec + 40);
    dir_offset = base::load_le64(rec + 48);
  }
  // These tests come before the allocations below. A directory record takes at least
  // kCentralHeaderSize bytes, so a count that cannot fit in dir_size is refused before reserve()
  // acts on it.
  if (count > kMaxEntries || dir_size > kMaxDirectoryBytes || dir_offset > length || dir_size > length - dir_offset ||
      count > dir_size / zf::kCentralHeaderSize)
    bad("ZIP central directory is damaged");

  std::vector<uint8_t> dir(static_cast<size_t>(dir_size));
  read_at(dir_offset, dir.data(), dir.size());
  entries_.reserve(size_t(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (dir.size() - pos < zf::kCentralHeaderSize || base::load_le32(&dir[pos]) != zf::kCentralHeaderSig)
      bad("ZIP central directory is damaged");
    const uint8_t* h = &dir[pos];
    size_t name_len = base::load_le16(h + 28), extra_len = base::load_le16(h + 30),
           comment_len = base::load_le16(h + 32);
    size_t rec = zf::kCentralHeaderSize + name_len + extra_len + comment_len;
    if (dir.size() - pos < rec) bad("ZIP central directory is damaged");
    Entry en;
    en.flags = base::load_le16(h + 8);
    en.method = base::load_le16(h + 10);
    en.crc = base::load_le32(h + 16);
    en.compressed_size = base::load_le32(h + 20);
    en.size = base::load_le32(h + 24);
    en.local_offset = base::load_le32(h + 42);
    en.name.assign(reinterpret_cast<const char*>(h + zf::kCentralHeaderSize), name_len);
    // Zip64 values appear in a fixed order, only for the fields that overflowed.
    const uint8_t* x = h + zf::kCentralHeaderSize + name_len;
    // The extra data is a run of blocks: id, length, content. A block claiming more than is left
    // ends the walk without an error, and fields not yet replaced keep their 32-bit values.
    for (size_t k = 0; k + 4 <= extra_len;) {
      uint16_t id = base::load_le16(x + k), len = base::load_le16(x + k + 2);
      if (k + 4 + len > extra_len) break;
      if (id == zf::kExtraZip64) {
        const uint8_t* v = x + k + 4;
        size_t left = len;
        auto take = [&](uint64_t& field) {
          if (left < 8) bad("ZIP central directory is damaged");
          field = base::load_le64(v);
          v += 8;
          left -= 8;
        };
        // The order of these calls matters. If only size and local_offset are saturated, the first
        // 8 bytes are the size and the next 8 the offset.
        if (en.size == 0xFFFFFFFF) take(en.size);
        if (en.compressed_size == 0xFFFFFFFF) take(en.compressed_size);
        if (en.local_offset == 0xFFFFFFFF) take(en.local_offset);
      }
      k += 4 + len;
    }
    // A first bound only, as the local header's length is not known yet; read() checks again from
    // where the data really starts.
    if (en.local_offset > length || en.compressed_size > length - en.local_offset)
      bad("ZIP entry lies outside the payload: " + en.name);
    entries_.push_back(std::move(en));
    pos += rec;
  }
}

// Pieces reach the sink before the final size and CRC-32 checks, so the caller must treat them as
// provisional until this returns.
void PayloadZip::read(const Entry& en, const std::function<void(std::span<const uint8_t>)>& sink) {
  if (en.flags & (zf::kFlagEncrypted | zf::kFlagStrongEncryption))
    bad("Entry is encrypted and needs a password: " + en.name);
  if (en.method != uint16_t(zf::Method::Store) && en.method != uint16_t(zf::Method::Deflate))
    bad("Unsupported compression method " + std::to_string(en.method) + ": " + en.name);
  uint8_t lh[zf::kLocalHeaderSize];
  read_at(en.local_offset, lh, sizeof lh);
  if (base::load_le32(lh) != zf::kLocalHeaderSig) bad("ZIP local header is damaged: " + en.name);
  // The local header has its own name and extra lengths, which can differ from the directory's, so
  // the data start must be computed from these.
  uint64_t data = en.local_offset + zf::kLocalHeaderSize + base::load_le16(lh + 26) + base::load_le16(lh + 28);
  if (data > length_ || en.compressed_size > length_ - data) bad("ZIP entry lies outside the payload: " + en.name);

  std::vector<uint8_t> in(kPiece), out(kPiece);
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  uint64_t produced = 0;
  auto deliver = [&](const uint8_t* p, size_t n) {
    produced += n;
    // Checked before the sink is called, so it never receives more than en.size bytes, however far
    // a Deflate stream expands.
    if (produced > en.size) bad("Entry data is longer than recorded: " + en.name);
    crc = uint32_t(crc32(crc, p, uInt(n)));
    sink({p, n});
  };

  uint64_t left = en.compressed_size, at = data;
  if (en.method == uint16_t(zf::Method::Store)) {
    while (left) {
      size_t n = size_t(std::min<uint64_t>(left, in.size()));
      read_at(at, in.data(), n);
      at += n;
      left -= n;
      deliver(in.data(), n);
    }
  } else {
    z_stream zs{};
    // Negative window bits select raw Deflate, as ZIP stores it, without a zlib header or
    // checksum.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) bad("Out of memory");
    // Releases the inflate state on each way out, including exceptions thrown by the sink.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (zs.avail_in == 0) {
        if (!left) bad("Entry data is truncated: " + en.name);
        size_t n = size_t(std::min<uint64_t>(left, in.size()));
        read_at(at, in.data(), n);
        at += n;
        left -= n;
        zs.next_in = in.data();
        zs.avail_in = uInt(n);
      }
      zs.next_out = out.data();
      zs.avail_out = uInt(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) bad("Entry data is damaged: " + en.name);
      deliver(out.data(), out.size() - zs.avail_out);
    }
  }
  if (produced != en.size) bad("Entry data is shorter than recorded: " + en.name);
  if (crc != en.crc) bad("CRC-32 mismatch: " + en.name);
}

}  // namespace morvane::sfx
