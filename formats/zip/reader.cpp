#include "formats/zip/reader.h"

#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "base/io.h"
#include "formats/streams/big_memory.h"
#include "formats/times.h"
#include "formats/zip/codecs.h"
#include "formats/zip/crypto.h"
#include "formats/zip/names.h"

namespace morvane::formats::zip {

// Limits on what a hostile archive can make us allocate. The directory is
// held in memory, so its declared size and count are capped; entry data is
// streamed and needs no cap of its own here (callers cap what they write).
inline constexpr uint64_t kMaxEntries = 4'000'000;
inline constexpr uint64_t kMaxCentralDirectoryBytes = uint64_t(512) << 20;
// The end record sits in the last 22 bytes plus at most a 64 KiB comment.
inline constexpr size_t kEndSearchWindow = kEndSize + 0xFFFF;
// A symbolic link's target is read into the listing entry, within this size.
inline constexpr size_t kMaxLinkTarget = 4096;

namespace {

using Kind = FormatError::Kind;

[[noreturn]] void invalid(const std::string& what) { throw FormatError(Kind::Corrupt, "invalid Zip archive: " + what); }
[[noreturn]] void unsupported(const std::string& what) {
  throw FormatError(Kind::Unsupported, "unsupported Zip archive: " + what);
}

class FileSource final : public ZipSource {
 public:
  explicit FileSource(base::File f) : file_(std::move(f)), size_(file_.size()) {}
  uint64_t size() const override { return size_; }
  size_t read_at(void* p, size_t n, uint64_t off) const override {
    size_t got = 0;
    while (got < n) {
      size_t k = file_.pread_some(static_cast<uint8_t*>(p) + got, n - got, off + got);
      if (k == 0) break;
      got += k;
    }
    return got;
  }

 private:
  base::File file_;
  uint64_t size_;
};

class MemorySource final : public ZipSource {
 public:
  explicit MemorySource(std::span<const uint8_t> b) : bytes_(b) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t read_at(void* p, size_t n, uint64_t off) const override {
    if (off >= bytes_.size()) return 0;
    size_t k = std::min<uint64_t>(n, bytes_.size() - off);
    if (k) std::memcpy(p, bytes_.data() + off, k);  // an empty read may come with no buffer at all
    return k;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// A buffered window [offset, offset + length) of the source.
class RangeReader final : public base::InputStream {
 public:
  RangeReader(const ZipSource& src, uint64_t offset, uint64_t length, size_t buffer = 64 * 1024)
      : src_(src), pos_(offset), left_(length), buf_(std::min<uint64_t>(buffer, std::max<uint64_t>(length, 1))) {}
  size_t read_some(void* p, size_t n) override {
    if (cur_ == end_) {
      if (left_ == 0) return 0;
      size_t want = std::min<uint64_t>(buf_.size(), left_);
      size_t got = src_.read_at(buf_.data(), want, pos_);
      if (got == 0) invalid("unexpected end of archive");
      pos_ += got;
      left_ -= got;
      cur_ = 0;
      end_ = got;
    }
    size_t k = std::min(n, end_ - cur_);
    std::memcpy(p, &buf_[cur_], k);
    cur_ += k;
    return k;
  }
  uint64_t remaining() const { return left_ + (end_ - cur_); }

 private:
  const ZipSource& src_;
  uint64_t pos_, left_;
  std::vector<uint8_t> buf_;
  size_t cur_ = 0, end_ = 0;
};

// Deflate entries up to this size are inflated whole by libdeflate, about
// twice as fast as zlib's stream; larger ones stream, so what one entry
// holds stays bounded (the extraction loop keeps the parts decoded at once
// within its budget by part_memory). Large buffers are mapped on huge pages
// (big_buffer): faulted in 4 KiB at a time, a 32 MiB entry's fresh pages
// cost more than libdeflate saves.
constexpr uint64_t kWholeInflate = 64ull << 20;

// An entry's data inflated in one call. Anything libdeflate does not take
// (damage, data beyond the declared size) is read again through the
// stream decoder, so a damaged entry reads exactly as it always did.
class WholeInflate final : public base::InputStream {
 public:
  using Streaming = std::function<std::unique_ptr<base::InputStream>()>;
  WholeInflate(const ZipSource& src, uint64_t offset, uint64_t packed, uint64_t size, Streaming streaming)
      : src_(src), offset_(offset), packed_(packed), size_(size), streaming_(std::move(streaming)) {}

  size_t read_some(void* p, size_t n) override {
    if (!decoded_) decode();
    if (fallback_) return fallback_->read_some(p, n);
    const size_t k = size_t(std::min<uint64_t>(n, got_ - pos_));
    if (k) std::memcpy(p, out_.get() + pos_, k);
    pos_ += k;
    if (pos_ == got_) out_.reset();
    return k;
  }

 private:
  void decode() {
    decoded_ = true;
    streams::BigBuffer in = streams::big_buffer(size_t(packed_));
    out_ = streams::big_buffer(size_t(std::max<uint64_t>(size_, 1)));
    size_t got = 0;
    if (src_.read_at(in.get(), size_t(packed_), offset_) == packed_ &&
        libdeflate_deflate_decompress(decompressor(), in.get(), size_t(packed_), out_.get(), size_t(size_), &got) ==
            LIBDEFLATE_SUCCESS) {
      got_ = got;
      return;
    }
    out_.reset();
    fallback_ = streaming_();
  }
  static libdeflate_decompressor* decompressor() {
    struct Free {
      void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    return d.get();
  }

  const ZipSource& src_;
  uint64_t offset_, packed_, size_;
  Streaming streaming_;
  bool decoded_ = false;
  streams::BigBuffer out_;
  uint64_t got_ = 0, pos_ = 0;
  std::unique_ptr<base::InputStream> fallback_;
};

bool inflates_whole(const ZipEntryInfo& e) {
  return e.method == uint16_t(Method::Deflate) && e.encryption == Encryption::None &&
         e.uncompressed_size <= kWholeInflate && e.compressed_size <= kWholeInflate;
}

void read_or_fail(base::InputStream& in, void* p, size_t n) {
  if (in.read_full(p, n) != n) invalid("unexpected end of archive");
}

class ZipCryptoReader final : public base::InputStream {
 public:
  ZipCryptoReader(base::InputStream& in, std::string_view password) : in_(in), cipher_(password) {}
  ZipCrypto& cipher() { return cipher_; }
  size_t read_some(void* p, size_t n) override {
    size_t k = in_.read_some(p, n);
    cipher_.decrypt(static_cast<uint8_t*>(p), k);
    return k;
  }

 private:
  base::InputStream& in_;
  ZipCrypto cipher_;
};

class AesReader final : public base::InputStream {
 public:
  AesReader(RangeReader& in, std::string_view password, uint8_t strength, uint64_t stored) : in_(in) {
    size_t salt_len = aes_salt_size(strength);
    if (stored < salt_len + kAesVerifierSize + kAesMacSize) invalid("AES entry too short");
    if (salt_len > kAesSaltMax) unsupported("unknown AES key strength");
    uint8_t salt[kAesSaltMax], check[2];
    read_or_fail(in_, salt, salt_len);
    read_or_fail(in_, check, 2);
    aes_ = std::make_unique<WinZipAes>(password, salt, strength);
    if (std::memcmp(check, aes_->verifier().data(), 2) != 0) throw FormatError(Kind::WrongPassword, "Invalid password");
    left_ = stored - salt_len - kAesVerifierSize - kAesMacSize;
  }
  size_t read_some(void* p, size_t n) override {
    if (left_ == 0) return 0;
    size_t k = in_.read_some(p, std::min<uint64_t>(n, left_));
    if (k == 0) invalid("unexpected end of archive");
    left_ -= k;
    aes_->authenticate(static_cast<uint8_t*>(p), k);
    aes_->transform(static_cast<uint8_t*>(p), k);
    return k;
  }
  // Authenticates what the codec left unread, then compares the code.
  void verify() {
    uint8_t skip[4096];
    while (read_some(skip, sizeof skip)) {
    }
    uint8_t stored[kAesMacSize];
    read_or_fail(in_, stored, sizeof stored);
    auto mac = aes_->mac();
    if (std::memcmp(stored, mac.data(), kAesMacSize) != 0)
      throw FormatError(Kind::Corrupt, "Invalid checksum or wrong password: authentication code mismatch");
  }

 private:
  RangeReader& in_;
  std::unique_ptr<WinZipAes> aes_;
  uint64_t left_ = 0;
};

void parse_extras(ZipEntryInfo& e, std::span<const uint8_t> extra, uint32_t csize32, uint32_t usize32,
                  uint32_t offset32, uint16_t disk16, bool& aes_field) {
  bool zip64_needed = csize32 == kMax32 || usize32 == kMax32 || offset32 == kMax32;
  bool zip64_seen = false;
  std::optional<int64_t> ntfs, unix_ts;
  for_each_extra(extra, [&](uint16_t id, std::span<const uint8_t> body) {
    if (id == kExtraZip64 && !zip64_seen) {
      zip64_seen = true;
      size_t pos = 0;
      auto next64 = [&](uint64_t& field) {
        if (pos + 8 > body.size()) invalid("Zip64 extra field too short");
        field = base::load_le64(&body[pos]);
        pos += 8;
      };
      if (usize32 == kMax32) next64(e.uncompressed_size);
      if (csize32 == kMax32) next64(e.compressed_size);
      if (offset32 == kMax32) next64(e.local_header_offset);
      (void)disk16;  // a disk number here would only matter for split sets, refused earlier
    } else if (id == kExtraAes && body.size() >= 7) {
      aes_field = true;
      e.aes_version = base::load_le16(&body[0]);
      if (body[2] != 'A' || body[3] != 'E') unsupported("unknown AES vendor");
      e.aes_strength = body[4];
      // The strength sizes the salt and the key: only 1..3 exist.
      if (e.aes_strength < 1 || e.aes_strength > kAesStrengthMax) unsupported("unknown AES key strength");
      e.method = base::load_le16(&body[5]);
    } else if (id == kExtraNtfs && body.size() >= 4 + 4 + 8) {
      size_t pos = 4;
      while (pos + 4 <= body.size()) {
        uint16_t tag = base::load_le16(&body[pos]), len = base::load_le16(&body[pos + 2]);
        if (pos + 4 + len > body.size()) break;
        if (tag == 1 && len >= 8) {
          ntfs = filetime_to_ns(base::load_le64(&body[pos + 4]));
        }
        pos += 4 + len;
      }
    } else if (id == kExtraTimestamp && body.size() >= 5 && (body[0] & 1)) {
      // Unsigned, as unzip, 7-Zip and bsdtar read it: times after 2038 are
      // far more common than the pre-1970 ones a signed field would keep.
      unix_ts = unix_time_to_ns(int64_t(base::load_le32(&body[1])));
    }
  });
  if (zip64_needed && !zip64_seen) invalid("missing Zip64 extra field");
  e.mtime_ns = ntfs ? ntfs : unix_ts ? unix_ts : dos_time_to_ns(e.dos_time, e.dos_date);
}

}  // namespace

std::unique_ptr<ZipSource> file_source(base::File file) { return std::make_unique<FileSource>(std::move(file)); }
std::unique_ptr<ZipSource> memory_source(std::span<const uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

Entry to_entry(const ZipEntryInfo& info) {
  Entry e;
  e.path = info.name;
  e.type = info.is_dir() ? EntryType::Directory : info.is_symlink() ? EntryType::Symlink : EntryType::File;
  e.size = info.uncompressed_size;
  e.compressed_size = info.compressed_size;
  e.mtime_ns = info.mtime_ns;
  if (auto m = info.unix_mode()) e.mode = *m & 07777;
  e.encrypted = info.encrypted();
  e.method = method_name(info.method);
  return e;
}

// ---------------------------------------------------------------------------
// Directory

ZipReader::ZipReader(std::unique_ptr<ZipSource> source) : source_(std::move(source)) { read_directory(); }

std::unique_ptr<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  return std::make_unique<ZipReader>(file_source(base::File::open_read(path)));
}

void ZipReader::read_directory() {
  const uint64_t size = source_->size();
  if (size < kEndSize) invalid("Could not find central directory end");
  size_t tail_len = size_t(std::min<uint64_t>(size, kEndSearchWindow));
  uint64_t tail_start = size - tail_len;
  std::vector<uint8_t> tail(tail_len);
  if (source_->read_at(tail.data(), tail_len, tail_start) != tail_len) invalid("unexpected end of archive");

  // The last record whose comment reaches exactly to the end of the file;
  // failing that, the last one whose comment fits (junk after the archive).
  std::optional<size_t> end_pos, loose_pos;
  for (size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (base::load_le32(&tail[i]) != kEndSig) continue;
    size_t clen = base::load_le16(&tail[i + 20]);
    if (i + kEndSize + clen == tail_len) {
      end_pos = i;
      break;
    }
    if (!loose_pos && i + kEndSize + clen <= tail_len) loose_pos = i;
  }
  if (!end_pos) end_pos = loose_pos;
  if (!end_pos) invalid("Could not find central directory end");
  const uint8_t* eocd = &tail[*end_pos];
  uint64_t eocd_abs = tail_start + *end_pos;
  uint32_t disk = base::load_le16(eocd + 4), cd_disk = base::load_le16(eocd + 6);
  uint64_t entries_disk = base::load_le16(eocd + 8), entries = base::load_le16(eocd + 10);
  uint64_t cd_size = base::load_le32(eocd + 12), cd_offset = base::load_le32(eocd + 16);
  comment_.assign(reinterpret_cast<const char*>(eocd + 22), base::load_le16(eocd + 20));
  uint64_t cd_end = eocd_abs;

  // Zip64: a locator right before the end record points at the Zip64 end
  // record, whose fields replace the classic ones.
  if (eocd_abs >= kZip64LocatorSize) {
    uint8_t loc[kZip64LocatorSize];
    if (source_->read_at(loc, sizeof loc, eocd_abs - kZip64LocatorSize) == sizeof loc &&
        base::load_le32(loc) == kZip64LocatorSig) {
      uint64_t z64 = base::load_le64(loc + 8);
      uint8_t rec[kZip64EndSize];
      uint64_t expected = eocd_abs - kZip64LocatorSize - kZip64EndSize;
      auto read_rec = [&](uint64_t at) {
        return at <= size - kZip64EndSize && source_->read_at(rec, sizeof rec, at) == sizeof rec &&
               base::load_le32(rec) == kZip64EndSig;
      };
      // Prefer the recorded offset; with bytes in front of the archive the
      // record usually sits right before the locator instead. Either way
      // only a record with its signature is used.
      uint64_t at = z64;
      if (!read_rec(z64)) {
        if (eocd_abs < kZip64LocatorSize + kZip64EndSize || !read_rec(expected)) invalid("Zip64 end record not found");
        at = expected;
      }
      disk = base::load_le32(rec + 16);
      cd_disk = base::load_le32(rec + 20);
      entries_disk = base::load_le64(rec + 24);
      entries = base::load_le64(rec + 32);
      cd_size = base::load_le64(rec + 40);
      cd_offset = base::load_le64(rec + 48);
      cd_end = at;
    }
  }
  if (disk != 0 || cd_disk != 0 || entries_disk != entries)
    unsupported("split archives are not supported (join the volumes first)");
  if (entries > kMaxEntries)
    throw FormatError(Kind::Limit, "Zip archive declares " + std::to_string(entries) +
                                       " entries, more than the limit of " + std::to_string(kMaxEntries));
  if (cd_size > kMaxCentralDirectoryBytes)
    throw FormatError(Kind::Limit,
                      "Zip central directory of " + std::to_string(cd_size) + " bytes is beyond the limit");
  if (entries > cd_size / kCentralHeaderSize) invalid("central directory too small for its entries");
  if (cd_size > cd_end) invalid("central directory size beyond the archive");

  // Bytes in front of the archive shift every offset: the directory really
  // starts cd_size bytes before its end record.
  uint64_t actual_start = cd_end - cd_size;
  if (actual_start < cd_offset) invalid("central directory offset beyond the archive");
  base_ = actual_start - cd_offset;
  directory_start_ = actual_start;

  RangeReader in(*source_, actual_start, cd_size);
  entries_.reserve(size_t(entries));
  std::vector<uint8_t> var;
  for (uint64_t i = 0; i < entries; ++i) {
    uint8_t h[kCentralHeaderSize];
    read_or_fail(in, h, sizeof h);
    if (base::load_le32(h) != kCentralHeaderSig) invalid("Invalid central directory header");
    ZipEntryInfo e;
    e.version_made_by = base::load_le16(h + 4);
    e.version_needed = base::load_le16(h + 6);
    e.flags = base::load_le16(h + 8);
    e.method = base::load_le16(h + 10);
    e.dos_time = base::load_le16(h + 12);
    e.dos_date = base::load_le16(h + 14);
    e.crc32 = base::load_le32(h + 16);
    uint32_t csize32 = base::load_le32(h + 20), usize32 = base::load_le32(h + 24);
    size_t nlen = base::load_le16(h + 28), xlen = base::load_le16(h + 30), clen = base::load_le16(h + 32);
    uint16_t disk16 = base::load_le16(h + 34);
    e.internal_attributes = base::load_le16(h + 36);
    e.external_attributes = base::load_le32(h + 38);
    uint32_t offset32 = base::load_le32(h + 42);
    e.compressed_size = csize32;
    e.uncompressed_size = usize32;
    e.local_header_offset = offset32;
    var.resize(nlen + xlen + clen);
    read_or_fail(in, var.data(), var.size());
    e.raw_name.assign(reinterpret_cast<const char*>(var.data()), nlen);
    std::span<const uint8_t> extra(var.data() + nlen, xlen);
    e.central_extra.assign(reinterpret_cast<const char*>(extra.data()), xlen);
    e.comment.assign(reinterpret_cast<const char*>(var.data() + nlen + xlen), clen);
    bool aes_field = false;
    uint16_t stored_method = e.method;
    parse_extras(e, extra, csize32, usize32, offset32, disk16, aes_field);
    if (stored_method == uint16_t(Method::Aes)) {
      if (!aes_field) invalid("AES entry without its AES extra field");
      e.encryption = Encryption::Aes;
    } else {
      e.method = stored_method;  // an AES field without method 99 means nothing
      if (e.flags & kFlagEncrypted) e.encryption = Encryption::ZipCrypto;
    }
    e.name = decode_entry_name(e.raw_name, e.flags, e.version_made_by, extra);
    entries_.push_back(std::move(e));
  }
  refuse_overlapping_entries();
}

// Entries whose data overlap are the shape of a "zip bomb" (one compressed
// stream counted by many entries): no archiver writes them, and reading
// them would multiply a small file into any amount of output.
void ZipReader::refuse_overlapping_entries() const {
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [start, lowest possible end)
  spans.reserve(entries_.size());
  for (const auto& e : entries_) {
    uint64_t end;
    if (__builtin_add_overflow(e.local_header_offset, kLocalHeaderSize + e.compressed_size, &end))
      invalid("entry data extends past the end of the archive");
    spans.emplace_back(e.local_header_offset, end);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) invalid("entries overlap (possible zip bomb)");
}

// ---------------------------------------------------------------------------
// Entry data

struct ZipEntryStream::Layers {
  std::unique_ptr<RangeReader> range;
  std::unique_ptr<ZipCryptoReader> zipcrypto;
  std::unique_ptr<AesReader> aes;
  std::unique_ptr<base::InputStream> decoder;
  base::InputStream* top = nullptr;
  bool check_crc = true;
};

ZipEntryStream::ZipEntryStream(const ZipEntryInfo& info, std::unique_ptr<Layers> layers)
    : info_(info), layers_(std::move(layers)) {}
ZipEntryStream::~ZipEntryStream() = default;

size_t ZipEntryStream::read_some(void* p, size_t n) {
  if (done_ || n == 0) return 0;
  // Ask for one byte beyond the declared size so that surplus data shows.
  uint64_t left = info_.uncompressed_size - produced_;
  size_t want = size_t(std::min<uint64_t>(n, left == UINT64_MAX ? left : left + 1));
  size_t k;
  try {
    k = layers_->top->read_some(p, want);
  } catch (const FormatError& e) {
    // Damage under AES shows first as a codec fault; the authentication
    // code tells a wrong password or tampering apart from a codec bug.
    if (layers_->aes && e.kind() == Kind::Corrupt) {
      done_ = true;
      layers_->aes->verify();
    }
    throw;
  }
  if (k > left) invalid("entry data longer than its declared size");
  if (k == 0) {
    finish_checks();
    return 0;
  }
  produced_ += k;
  crc_ = libdeflate_crc32(crc_, p, k);
  return k;
}

void ZipEntryStream::finish_checks() {
  done_ = true;
  if (produced_ != info_.uncompressed_size) invalid("entry data shorter than its declared size");
  if (layers_->aes) layers_->aes->verify();
  if (layers_->check_crc && crc_ != info_.crc32) throw FormatError(Kind::Corrupt, "Invalid checksum");
}

uint64_t ZipReader::archive_start() const {
  uint64_t start = directory_start_;
  for (const ZipEntryInfo& e : entries_) start = std::min(start, base_ + e.local_header_offset);
  return start;
}

uint64_t ZipReader::data_offset(const ZipEntryInfo& e) const {
  uint64_t at = base_ + e.local_header_offset;
  uint8_t h[kLocalHeaderSize];
  if (at > source_->size() || source_->read_at(h, sizeof h, at) != sizeof h || base::load_le32(h) != kLocalHeaderSig)
    invalid("Invalid local file header");
  uint64_t data = at + kLocalHeaderSize + base::load_le16(h + 26) + base::load_le16(h + 28);
  if (data > source_->size() || e.compressed_size > source_->size() - data)
    invalid("entry data extends past the end of the archive");
  return data;
}

std::unique_ptr<ZipEntryStream> ZipReader::open_entry(size_t index, std::optional<std::string_view> password) const {
  const ZipEntryInfo& e = entries_.at(index);
  if (e.flags & (kFlagStrongEncryption | kFlagMaskedHeaders)) unsupported("strong encryption is not supported");
  if (!method_supported(e.method)) unsupported("Compression method not supported: " + method_name(e.method));
  if (e.encrypted() && !password)
    throw FormatError(Kind::PasswordRequired, "unsupported Zip archive: Password required to decrypt file");

  auto L = std::make_unique<ZipEntryStream::Layers>();
  const uint64_t offset = data_offset(e);
  if (inflates_whole(e)) {
    L->decoder = std::make_unique<WholeInflate>(
        *source_, offset, e.compressed_size, e.uncompressed_size,
        [this, &e, offset]() -> std::unique_ptr<base::InputStream> {
          struct Owned final : base::InputStream {
            Owned(const ZipSource& src, uint64_t at, const ZipEntryInfo& info)
                : range(src, at, info.compressed_size),
                  decoder(make_method_decoder(info.method, range, info.uncompressed_size)) {}
            size_t read_some(void* p, size_t n) override { return decoder->read_some(p, n); }
            RangeReader range;
            std::unique_ptr<base::InputStream> decoder;
          };
          return std::make_unique<Owned>(*source_, offset, e);
        });
    L->top = L->decoder.get();
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(e, std::move(L)));
  }
  L->range = std::make_unique<RangeReader>(*source_, offset, e.compressed_size);
  base::InputStream* raw = L->range.get();
  if (e.encryption == Encryption::ZipCrypto) {
    if (e.compressed_size < kZipCryptoHeaderSize) invalid("encrypted entry too short");
    L->zipcrypto = std::make_unique<ZipCryptoReader>(*L->range, *password);
    uint8_t head[kZipCryptoHeaderSize];
    read_or_fail(*L->zipcrypto, head, sizeof head);
    // The last header byte repeats the CRC's high byte, or the time's when
    // the CRC was not known before the data was written.
    uint8_t expect = (e.flags & kFlagDataDescriptor) ? uint8_t(e.dos_time >> 8) : uint8_t(e.crc32 >> 24);
    if (head[11] != expect) throw FormatError(Kind::WrongPassword, "Invalid password");
    raw = L->zipcrypto.get();
  } else if (e.encryption == Encryption::Aes) {
    L->aes = std::make_unique<AesReader>(*L->range, *password, e.aes_strength, e.compressed_size);
    raw = L->aes.get();
    L->check_crc = e.aes_version != 2;
  }
  L->decoder = make_method_decoder(e.method, *raw, e.uncompressed_size);
  L->top = L->decoder ? L->decoder.get() : raw;
  return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(e, std::move(L)));
}

std::unique_ptr<base::InputStream> ZipReader::open_raw_entry(size_t index) const {
  const ZipEntryInfo& e = entries_.at(index);
  const uint64_t start = base_ + e.local_header_offset;
  const uint64_t data = data_offset(e);
  uint64_t end = data + e.compressed_size;
  if (e.flags & kFlagDataDescriptor) {
    // Signature (optional), CRC, then both sizes: 8 bytes each when the
    // local header carries a Zip64 field, else 4.
    uint8_t h[kLocalHeaderSize];
    source_->read_at(h, sizeof h, start);
    std::vector<uint8_t> extra(base::load_le16(h + 28));
    if (source_->read_at(extra.data(), extra.size(), start + kLocalHeaderSize + base::load_le16(h + 26)) !=
        extra.size())
      invalid("unexpected end of archive");
    bool zip64 = false;
    for_each_extra(extra, [&](uint16_t id, std::span<const uint8_t>) { zip64 = zip64 || id == kExtraZip64; });
    uint8_t sig[4] = {};
    source_->read_at(sig, sizeof sig, end);
    uint64_t len = (base::load_le32(sig) == kDataDescriptorSig ? 4 : 0) + 4 + (zip64 ? 16 : 8);
    if (len > source_->size() - end) invalid("data descriptor extends past the end of the archive");
    end += len;
  }
  return std::make_unique<RangeReader>(*source_, start, end - start, 256 * 1024);
}

Entry ZipReader::listed(size_t index, const std::optional<std::string>& password) const {
  const ZipEntryInfo& info = entries_.at(index);
  Entry entry = to_entry(info);
  if (entry.type == EntryType::Symlink && (!info.encrypted() || password) && info.uncompressed_size <= kMaxLinkTarget) {
    try {
      auto s = open_entry(index, password);
      std::string target(size_t(info.uncompressed_size), '\0');
      read_or_fail(*s, target.data(), target.size());
      entry.link_target = std::move(target);
    } catch (const FormatError& e) {
      // Names need no password: a wrong one leaves the target unknown here
      // and is told where the entry's data is read. ZipCrypto lets about 1
      // wrong password in 256 past its check, to fail at the CRC.
      const bool wrong = e.kind() == FormatError::Kind::WrongPassword || e.kind() == FormatError::Kind::Corrupt ||
                         e.kind() == FormatError::Kind::Checksum;
      if (!info.encrypted() || !wrong) throw;
    }
  }
  return entry;
}

bool ZipReader::next_entry(Entry& entry) {
  current_.reset();
  if (cursor_ >= entries_.size()) return false;
  entry = listed(cursor_++, password_);
  return true;
}

void ZipReader::open_data() {
  if (cursor_ != 0 && !current_) current_ = open_entry(cursor_ - 1, password_);
}

size_t ZipReader::read_data(std::span<uint8_t> buffer) {
  if (cursor_ == 0) return 0;
  open_data();
  return current_->read_some(buffer.data(), buffer.size());
}

ArchiveInfo ZipReader::info() {
  ArchiveInfo info;
  info.comment = comment_;
  info.entries = entries_.size();
  uint64_t total = 0;
  bool aes = false;
  for (const ZipEntryInfo& e : entries_) {
    // An entry whose data can never come out here (strong encryption, a
    // method not handled) adds nothing; one locked by a password does.
    const bool decodable = !(e.flags & (kFlagStrongEncryption | kFlagMaskedHeaders)) && method_supported(e.method);
    if (decodable && !e.is_dir()) total += e.uncompressed_size;
    if (e.encrypted()) info.encrypted = true;
    if (e.encryption == Encryption::Aes) aes = true;
  }
  info.total_size = total;
  if (info.encrypted) info.cipher = "AES-256 / ZipCrypto";
  // ZipCrypto uses the password as it is; only AES derives a key.
  if (aes) info.kdf = "PBKDF2";
  return info;
}

std::optional<uint64_t> ZipReader::part() {
  if (cursor_ == 0 || entries_.size() < 2) return std::nullopt;
  // Encrypted entries are read on the calling thread: libcrypto keeps state
  // per thread, and the shared workers outlive its exit handler, which would
  // leave that state behind at exit.
  if (entries_[cursor_ - 1].encrypted()) return std::nullopt;
  return cursor_ - 1;
}

uint64_t ZipReader::part_memory() {
  if (cursor_ == 0) return 0;
  const ZipEntryInfo& e = entries_[cursor_ - 1];
  return inflates_whole(e) ? e.compressed_size + e.uncompressed_size : 0;
}

void ZipReader::seek_entry(uint64_t index) {
  current_.reset();
  cursor_ = size_t(std::min<uint64_t>(index, entries_.size()));
}

namespace {

// A second reading position over a ZipReader's directory and source, for
// another thread.
class ZipFork final : public ArchiveReader {
 public:
  ZipFork(const ZipReader& zip, std::optional<std::string> password) : zip_(zip), password_(std::move(password)) {}
  bool next_entry(Entry& entry) override {
    current_.reset();
    if (cursor_ >= zip_.size()) return false;
    entry = zip_.listed(cursor_++, password_);
    return true;
  }
  void open_data() override {
    if (cursor_ != 0 && !current_) current_ = zip_.open_entry(cursor_ - 1, password_);
  }
  size_t read_data(std::span<uint8_t> buffer) override {
    if (cursor_ == 0) return 0;
    open_data();
    return current_->read_some(buffer.data(), buffer.size());
  }
  std::optional<uint64_t> entry_count() override { return zip_.size(); }
  void seek_entry(uint64_t index) override {
    current_.reset();
    cursor_ = size_t(std::min<uint64_t>(index, zip_.size()));
  }

 private:
  const ZipReader& zip_;
  std::optional<std::string> password_;
  size_t cursor_ = 0;
  std::unique_ptr<ZipEntryStream> current_;
};

}  // namespace

std::unique_ptr<ArchiveReader> ZipReader::fork() { return std::make_unique<ZipFork>(*this, password_); }

}  // namespace morvane::formats::zip
