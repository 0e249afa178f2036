#include "formats/zip/writer.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/io.h"
#include "formats/streams/streams.h"
#include "formats/times.h"
#include "formats/zip/crypto.h"

namespace morvane::formats::zip {
namespace {

using Kind = FormatError::Kind;

constexpr size_t kOutBuffer = 256 * 1024;
constexpr size_t kCopyPiece = 64 * 1024;
constexpr uint8_t kAesStrength = 3;  // 256-bit keys
constexpr uint16_t kAesVersion = 2;  // AE-2

// What storing may add to an entry's data: Deflate at most 5 bytes per
// 64 KiB block it cannot shrink and a few bytes per piece where pieces
// compressed apart are joined, AES its salt, verifier and code. An entry
// this far below 4 GiB always fits the classic fields.
constexpr uint64_t kGrowthSlack = 4 << 20;

// Whether a local header needs its sizes in a Zip64 field. The header goes
// out before the data and cannot grow later, so the decision is made on the
// length announced: unknown means it may become anything. Such entries get
// the Zip64 field with both sizes, the form the standard tools write for
// data of unknown length and read back whatever the sizes turn out to be;
// the central record, written at the end, uses Zip64 only where a value
// really outgrew its field.
bool local_zip64(std::optional<uint64_t> size) { return !size || *size >= kMax32 - kGrowthSlack; }

bool is_ascii(const std::string& s) {
  for (char c : s)
    if (uint8_t(c) >= 0x80) return false;
  return true;
}

// The WinZip AES extra field; the local header and the central directory
// carry the same one.
void put_aes_extra(std::vector<uint8_t>& extra, uint16_t real_method) {
  base::put_le16(extra, kExtraAes);
  base::put_le16(extra, 7);
  base::put_le16(extra, kAesVersion);
  extra.push_back('A');
  extra.push_back('E');
  extra.push_back(kAesStrength);
  base::put_le16(extra, real_method);
}

// Bits 1 and 2 of a Deflate entry's flags tell readers the level it was
// packed with: maximum (8 and 9), normal, fast (2) or super fast (1).
uint16_t deflate_level_flags(int level) { return level >= 8 ? 0x2 : level == 2 ? 0x4 : level == 1 ? 0x6 : 0; }

}  // namespace

struct ZipWriter::Central {
  std::string name;
  uint16_t version_needed = kVersionDefault;
  uint16_t flags = 0;
  uint16_t method = 0;  // as stored: 99 for AES
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0;
  uint64_t offset = 0;  // of the local header in the file; recorded less origin_
  uint32_t external = 0;
  bool aes = false;
  uint16_t real_method = 0;
  // Copied entries keep their own central fields; the Zip64 field is
  // rebuilt from the values, so it is dropped from `extra`.
  bool copied = false;
  uint16_t made_by = kVersionMadeBy;
  uint16_t internal = 0;
  std::string extra;
  std::string comment;
};

namespace {

// The extra-field block without its Zip64 field.
std::string without_zip64(std::string_view extra) {
  std::string out;
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    size_t len = base::load_le16(reinterpret_cast<const uint8_t*>(extra.data()) + pos + 2);
    if (pos + 4 + len > extra.size()) break;
    if (base::load_le16(reinterpret_cast<const uint8_t*>(extra.data()) + pos) != kExtraZip64)
      out.append(extra.substr(pos, 4 + len));
    pos += 4 + len;
  }
  if (pos < extra.size()) out.append(extra.substr(pos));  // a malformed tail stays as it was
  return out;
}

}  // namespace

// Counts, encrypts and authenticates the bytes of one entry on their way to
// the file.
class ZipWriter::Sink final : public base::OutputStream {
 public:
  Sink(ZipWriter& w, WinZipAes* aes) : w_(w), aes_(aes) {}
  void write(const void* p, size_t n) override {
    count_ += n;
    if (!aes_) {
      w_.out(p, n);
      return;
    }
    auto* src = static_cast<const uint8_t*>(p);
    while (n) {
      size_t k = std::min(n, scratch_.size());
      std::memcpy(scratch_.data(), src, k);
      aes_->transform(scratch_.data(), k);
      aes_->authenticate(scratch_.data(), k);
      w_.out(scratch_.data(), k);
      src += k;
      n -= k;
    }
  }
  uint64_t count() const { return count_; }

 private:
  ZipWriter& w_;
  WinZipAes* aes_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(64 * 1024);
  uint64_t count_ = 0;
};

struct ZipWriter::Open {
  size_t index = 0;  // into central_
  bool zip64 = false;
  uint64_t zip64_field = 0;  // file offset of the Zip64 extra's values
  uint32_t crc = 0;
  uint64_t usize = 0;
  uint64_t header_bytes = 0;  // AES salt and verifier, counted in csize
  std::unique_ptr<WinZipAes> aes;
  std::unique_ptr<Sink> sink;
  std::unique_ptr<streams::Encoder> encoder;
};

ZipWriter::ZipWriter(base::File& file) : file_(file) { buf_.reserve(kOutBuffer); }
ZipWriter::~ZipWriter() = default;
size_t ZipWriter::entries() const { return central_.size(); }

void ZipWriter::out(const void* p, size_t n) {
  auto* src = static_cast<const uint8_t*>(p);
  if (n >= tail_.size()) {
    std::memcpy(tail_.data(), src + n - tail_.size(), tail_.size());
  } else {
    std::memmove(tail_.data(), tail_.data() + n, tail_.size() - n);
    std::memcpy(tail_.data() + tail_.size() - n, src, n);
  }
  while (n) {
    size_t k = std::min(n, kOutBuffer - buf_.size());
    buf_.insert(buf_.end(), src, src + k);
    src += k;
    n -= k;
    if (buf_.size() == kOutBuffer) flush_buffer();
  }
}

void ZipWriter::flush_buffer() {
  if (buf_.empty()) return;
  file_.pwrite_all(buf_.data(), buf_.size(), flushed_);
  flushed_ += buf_.size();
  buf_.clear();
}

void ZipWriter::patch(uint64_t offset, const uint8_t* p, size_t n) {
  // The bytes may lie on disk, in the buffer, or straddle both.
  while (n && offset < flushed_) {
    size_t k = size_t(std::min<uint64_t>(n, flushed_ - offset));
    file_.pwrite_all(p, k, offset);
    offset += k;
    p += k;
    n -= k;
  }
  if (n) std::memcpy(&buf_[offset - flushed_], p, n);
}

void ZipWriter::check_name(const std::string& name) {
  if (finished_) throw FormatError(Kind::Unsupported, "Zip archive already finished");
  if (open_) throw FormatError(Kind::Unsupported, "previous Zip entry not finished");
  if (name.empty() || name == "/") throw FormatError(Kind::Corrupt, "invalid Zip archive: Empty filename");
  if (name.size() > kMax16) throw FormatError(Kind::Limit, "invalid Zip archive: Filename too long");
  if (!names_.insert(name).second) throw FormatError(Kind::DuplicateName, "invalid Zip archive: Duplicate filename");
}

// An entry started with a classic local header has nowhere to put sizes of
// 4 GiB or more: only a file that grew while it was read gets here.
void ZipWriter::check_growth(uint64_t stored_size) const {
  if (!open_->zip64 && std::max(open_->usize, stored_size) >= kMax32)
    throw FormatError(Kind::Limit,
                      "Zip entry outgrew the size it was started with, past 4 GiB: " + central_[open_->index].name);
}

void ZipWriter::write_prefix(std::span<const uint8_t> bytes, bool counted) {
  if (finished_ || open_ || !central_.empty())
    throw FormatError(Kind::Unsupported, "bytes in front of a Zip archive come before its entries");
  out(bytes.data(), bytes.size());
  if (!counted) origin_ = bytes_written();
}

void ZipWriter::begin(std::string name, const ZipEntryOptions& o, bool directory, uint32_t mode, bool raw) {
  check_name(name);
  Central c;
  c.name = std::move(name);
  c.offset = bytes_written();
  if (!is_ascii(c.name)) c.flags |= kFlagUtf8;
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::tie(c.dos_time, c.dos_date) = ns_to_dos_time(o.mtime_ns.value_or(now.count()));
  c.external = mode << 16 | (directory ? kDosDirectory : 0);
  c.real_method = directory ? 0 : uint16_t(o.method);
  if (c.real_method != uint16_t(Method::Store) && c.real_method != uint16_t(Method::Deflate))
    throw FormatError(Kind::Unsupported, "unsupported Zip archive: writing " + std::to_string(c.real_method));
  bool aes = !directory && o.password.has_value();
  bool zip64 = !directory && local_zip64(o.size);
  c.aes = aes;
  c.method = aes ? uint16_t(Method::Aes) : c.real_method;
  if (aes) c.flags |= kFlagEncrypted;
  if (c.real_method == uint16_t(Method::Deflate)) c.flags |= deflate_level_flags(o.level);
  c.version_needed = aes ? kVersionAes : zip64 ? kVersionZip64 : kVersionDefault;

  std::vector<uint8_t> extra;
  if (zip64) {
    base::put_le16(extra, kExtraZip64);
    base::put_le16(extra, 16);
    base::put_le64(extra, 0);
    base::put_le64(extra, 0);
  }
  if (aes) {
    put_aes_extra(extra, c.real_method);
  }
  std::vector<uint8_t> h;
  h.reserve(kLocalHeaderSize + c.name.size() + extra.size());
  base::put_le32(h, kLocalHeaderSig);
  base::put_le16(h, c.version_needed);
  base::put_le16(h, c.flags);
  base::put_le16(h, c.method);
  base::put_le16(h, c.dos_time);
  base::put_le16(h, c.dos_date);
  base::put_le32(h, 0);  // CRC, sizes: filled in when the entry ends
  base::put_le32(h, zip64 ? kMax32 : 0);
  base::put_le32(h, zip64 ? kMax32 : 0);
  base::put_le16(h, uint16_t(c.name.size()));
  base::put_le16(h, uint16_t(extra.size()));
  h.insert(h.end(), c.name.begin(), c.name.end());
  h.insert(h.end(), extra.begin(), extra.end());
  out(h.data(), h.size());

  central_.push_back(std::move(c));
  if (directory) return;

  auto op = std::make_unique<Open>();
  op->index = central_.size() - 1;
  op->zip64 = zip64;
  op->zip64_field = central_.back().offset + kLocalHeaderSize + central_.back().name.size() + 4;
  if (aes) {
    uint8_t salt[16];
    base::fill_random(salt, aes_salt_size(kAesStrength));
    op->aes = std::make_unique<WinZipAes>(*o.password, salt, kAesStrength);
    out(salt, aes_salt_size(kAesStrength));
    out(op->aes->verifier().data(), kAesVerifierSize);
    op->header_bytes = aes_salt_size(kAesStrength) + kAesVerifierSize;
  }
  op->sink = std::make_unique<Sink>(*this, op->aes.get());
  if (!raw && central_.back().real_method == uint16_t(Method::Deflate)) {
    streams::EncoderOptions eo;
    eo.level = std::clamp(o.level, 1, 9);
    op->encoder = streams::make_encoder(streams::StreamKind::RawDeflate, *op->sink, eo);
  }
  open_ = std::move(op);
}

void ZipWriter::add_directory(std::string name, const ZipEntryOptions& options) {
  if (name.empty() || name.back() != '/') name += '/';
  begin(std::move(name), options, true, S_IFDIR | options.unix_mode.value_or(0755));
}

void ZipWriter::start_file(std::string name, const ZipEntryOptions& options) {
  begin(std::move(name), options, false, S_IFREG | options.unix_mode.value_or(0644));
}

void ZipWriter::add_file_data(std::string name, const ZipEntryOptions& options, uint32_t crc, uint64_t size,
                              std::span<const uint8_t> stored) {
  ZipEntryOptions o = options;
  o.size = std::max<uint64_t>(size, stored.size());
  start_file_data(std::move(name), o);
  write_file_data(stored, crc, size);
  finish_file();
}

void ZipWriter::start_file_data(std::string name, const ZipEntryOptions& options) {
  begin(std::move(name), options, false, S_IFREG | options.unix_mode.value_or(0644), true);
}

void ZipWriter::write_file_data(std::span<const uint8_t> stored, uint32_t crc, uint64_t size) {
  if (!open_) throw FormatError(Kind::Unsupported, "no Zip file entry is open");
  Open& op = *open_;
  op.usize += size;
  check_growth(op.header_bytes + op.sink->count() + stored.size());
  op.crc = uint32_t(crc32_combine(op.crc, crc, z_off_t(size)));
  op.sink->write(stored.data(), stored.size());
}

void ZipWriter::write(std::span<const uint8_t> data) {
  if (!open_) throw FormatError(Kind::Unsupported, "no Zip file entry is open");
  if (data.empty()) return;
  Open& op = *open_;
  op.usize += data.size();
  // Without Zip64 the classic fields top out below 0xFFFFFFFF (that value
  // itself means "see the Zip64 field"); stop before writing past it.
  check_growth(0);
  op.crc = libdeflate_crc32(op.crc, data.data(), data.size());
  if (op.encoder)
    op.encoder->write(data.data(), data.size());
  else
    op.sink->write(data.data(), data.size());
}

void ZipWriter::finish_file() {
  if (!open_) return;
  Open& op = *open_;
  Central& c = central_[op.index];
  if (op.encoder) op.encoder->finish();
  uint64_t csize = op.header_bytes + op.sink->count();
  if (op.aes) {
    auto mac = op.aes->mac();
    out(mac.data(), mac.size());
    csize += mac.size();
  }
  check_growth(csize);
  c.crc = c.aes && kAesVersion == 2 ? 0 : op.crc;
  c.csize = csize;
  c.usize = op.usize;
  uint8_t fields[12];
  base::store_le32(fields, c.crc);
  base::store_le32(fields + 4, op.zip64 ? kMax32 : uint32_t(csize));
  base::store_le32(fields + 8, op.zip64 ? kMax32 : uint32_t(op.usize));
  patch(c.offset + 14, fields, sizeof fields);
  if (op.zip64) {
    uint8_t sizes[16];
    base::store_le64(sizes, op.usize);
    base::store_le64(sizes + 8, csize);
    patch(op.zip64_field, sizes, sizeof sizes);
  }
  open_.reset();
}

void ZipWriter::begin_entry(const Entry& entry) {
  ZipEntryOptions o = defaults_;
  if (entry.mtime_ns) o.mtime_ns = entry.mtime_ns;
  if (entry.mode) o.unix_mode = *entry.mode & 07777;
  o.size = entry.size_known ? std::optional<uint64_t>(entry.size) : std::nullopt;
  in_directory_entry_ = entry.type == EntryType::Directory;
  if (in_directory_entry_) return add_directory(entry.path, o);
  if (entry.type == EntryType::Symlink) {
    o.method = Method::Store;
    o.size = entry.link_target.size();
    begin(entry.path, o, false, S_IFLNK | o.unix_mode.value_or(0777));
    write({reinterpret_cast<const uint8_t*>(entry.link_target.data()), entry.link_target.size()});
    return;
  }
  if (entry.type != EntryType::File)
    throw FormatError(Kind::Unsupported, "unsupported Zip archive: cannot store " + entry.path + " (not a file)");
  start_file(entry.path, o);
}

void ZipWriter::end_entry() {
  if (in_directory_entry_) {
    in_directory_entry_ = false;
    return;
  }
  finish_file();
}

void ZipWriter::copy_raw_entry(const ZipEntryInfo& e, base::InputStream& stored) {
  if (finished_) throw FormatError(Kind::Unsupported, "Zip archive already finished");
  if (open_) throw FormatError(Kind::Unsupported, "previous Zip entry not finished");
  Central c;
  c.copied = true;
  c.name = e.raw_name;
  c.offset = bytes_written();
  c.made_by = e.version_made_by;
  c.version_needed = e.version_needed;
  c.flags = e.flags;
  c.method = e.encryption == Encryption::Aes ? uint16_t(Method::Aes) : e.method;
  c.dos_time = e.dos_time;
  c.dos_date = e.dos_date;
  c.crc = e.crc32;
  c.csize = e.compressed_size;
  c.usize = e.uncompressed_size;
  c.internal = e.internal_attributes;
  c.external = e.external_attributes;
  c.extra = without_zip64(e.central_extra);
  c.comment = e.comment;
  std::vector<uint8_t> piece(kCopyPiece);
  while (const size_t got = stored.read_some(piece.data(), piece.size())) out(piece.data(), got);
  names_.insert(e.name);
  central_.push_back(std::move(c));
}

namespace {
constexpr std::string_view kCommentRefused("PK\x05\x06", 4);
}  // namespace

void ZipWriter::set_comment(std::string bytes) {
  if (bytes.size() > kMax16) throw FormatError(Kind::Limit, "Zip archive comment too long (at most 65535 bytes)");
  // Readers find the directory by searching backwards for this signature:
  // in the comment, it would be taken for the real end record.
  if (bytes.find(kCommentRefused) != std::string::npos) {
    throw FormatError(Kind::Unsupported,
                      "Zip archive comment cannot hold the bytes \"PK\\x05\\x06\" (the end-of-directory "
                      "signature): no reader would find the archive's contents");
  }
  comment_ = std::move(bytes);
}

void ZipWriter::finish() {
  if (finished_) return;
  if (open_) finish_file();
  uint64_t cd_offset = bytes_written() - origin_;
  std::vector<uint8_t> h;
  for (const Central& c : central_) {
    h.clear();
    const uint64_t offset = c.offset - origin_;
    bool big_u = c.usize >= kMax32, big_c = c.csize >= kMax32, big_o = offset >= kMax32;
    std::vector<uint8_t> extra;
    if (big_u || big_c || big_o) {
      base::put_le16(extra, kExtraZip64);
      base::put_le16(extra, uint16_t(8 * (big_u + big_c + big_o)));
      if (big_u) base::put_le64(extra, c.usize);
      if (big_c) base::put_le64(extra, c.csize);
      if (big_o) base::put_le64(extra, offset);
    }
    if (c.aes && !c.copied) {
      put_aes_extra(extra, c.real_method);
    }
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    if (extra.size() > kMax16) throw FormatError(Kind::Limit, "invalid Zip archive: extra field too long");
    uint16_t needed = c.version_needed;
    if ((big_u || big_c || big_o) && needed < kVersionZip64) needed = kVersionZip64;
    base::put_le32(h, kCentralHeaderSig);
    base::put_le16(h, c.made_by);
    base::put_le16(h, needed);
    base::put_le16(h, c.flags);
    base::put_le16(h, c.method);
    base::put_le16(h, c.dos_time);
    base::put_le16(h, c.dos_date);
    base::put_le32(h, c.crc);
    base::put_le32(h, big_c ? kMax32 : uint32_t(c.csize));
    base::put_le32(h, big_u ? kMax32 : uint32_t(c.usize));
    base::put_le16(h, uint16_t(c.name.size()));
    base::put_le16(h, uint16_t(extra.size()));
    base::put_le16(h, uint16_t(c.comment.size()));
    base::put_le16(h, 0);  // disk
    base::put_le16(h, c.internal);
    base::put_le32(h, c.external);
    base::put_le32(h, big_o ? kMax32 : uint32_t(offset));
    h.insert(h.end(), c.name.begin(), c.name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    h.insert(h.end(), c.comment.begin(), c.comment.end());
    out(h.data(), h.size());
  }
  uint64_t cd_end = bytes_written() - origin_;
  uint64_t cd_size = cd_end - cd_offset;
  uint64_t count = central_.size();
  // Readers take a Zip64 locator signature in the 20 bytes before the end
  // record as the real thing. When the directory happens to end in such
  // bytes (a last name or comment that holds them), a real locator and
  // record must stand there instead, or no reader finds the directory.
  bool locator_lookalike = bytes_written() >= tail_.size() && base::load_le32(tail_.data()) == kZip64LocatorSig;
  bool zip64 = count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32 || locator_lookalike;
  h.clear();
  if (zip64) {
    base::put_le32(h, kZip64EndSig);
    base::put_le64(h, kZip64EndSize - 12);
    base::put_le16(h, kVersionMadeBy);
    base::put_le16(h, kVersionZip64);
    base::put_le32(h, 0);
    base::put_le32(h, 0);
    base::put_le64(h, count);
    base::put_le64(h, count);
    base::put_le64(h, cd_size);
    base::put_le64(h, cd_offset);
    base::put_le32(h, kZip64LocatorSig);
    base::put_le32(h, 0);
    base::put_le64(h, cd_end);
    base::put_le32(h, 1);
  }
  base::put_le32(h, kEndSig);
  base::put_le16(h, 0);
  base::put_le16(h, 0);
  base::put_le16(h, uint16_t(std::min<uint64_t>(count, kMax16)));
  base::put_le16(h, uint16_t(std::min<uint64_t>(count, kMax16)));
  base::put_le32(h, uint32_t(std::min<uint64_t>(cd_size, kMax32)));
  base::put_le32(h, uint32_t(std::min<uint64_t>(cd_offset, kMax32)));
  base::put_le16(h, uint16_t(comment_.size()));
  h.insert(h.end(), comment_.begin(), comment_.end());
  out(h.data(), h.size());
  flush_buffer();
  finished_ = true;
}

}  // namespace morvane::formats::zip
