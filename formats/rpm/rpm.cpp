// Layout (big-endian numbers): a 96-byte lead (magic ED AB EE DB), the
// signature header at 96, the main header at the next multiple of 8 after
// it, then the payload right after the main header. A header is a 16-byte
// record (magic 8E AD E8 01, 4 reserved bytes, nindex, hsize), nindex
// 16-byte index records and an hsize-byte data store.
#include "formats/rpm/rpm.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/libcrypto.h"
#include "formats/cpio/cpio.h"
#include "formats/streams/streams.h"

namespace morvane::formats::rpm {

namespace {

constexpr uint8_t kLeadMagic[4] = {0xED, 0xAB, 0xEE, 0xDB};
constexpr uint8_t kHeaderMagic[4] = {0x8E, 0xAD, 0xE8, 0x01};
constexpr size_t kLeadSize = 96;
const std::string kEof = "failed to fill whole buffer";

[[noreturn]] void corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, what); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One digest being computed, over libcrypto.
class Digest {
 public:
  explicit Digest(const EVP_MD* (*algorithm)()) : ctx_(base::libcrypto().EVP_MD_CTX_new()) {
    const base::LibCrypto& ssl = base::libcrypto();
    if (!ctx_ || ssl.EVP_DigestInit_ex(ctx_, algorithm(), nullptr) != 1) throw std::bad_alloc();
  }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { base::libcrypto().EVP_MD_CTX_free(ctx_); }
  void update(const void* p, size_t n) { base::libcrypto().EVP_DigestUpdate(ctx_, p, n); }
  std::vector<uint8_t> final() {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    base::libcrypto().EVP_DigestFinal_ex(ctx_, out, &n);
    return {out, out + n};
  }

 private:
  EVP_MD_CTX* ctx_;
};

// What the headers record of the package's integrity: the digests of its
// main header, of its payload as stored, and of both together. Signatures
// are not checked: they need keys the reader has none of.
struct Recorded {
  std::vector<uint8_t> header_sha256;   // signature tag 273
  std::vector<uint8_t> whole_md5;       // signature tag 1004: main header and payload
  std::vector<uint8_t> payload_sha256;  // main header tag 5092, when tag 5093 says SHA-256
  bool any() const { return !header_sha256.empty() || !whole_md5.empty() || !payload_sha256.empty(); }
};

// The payload after it has been found: the file seeked to it and its kind.
struct Payload {
  uint64_t offset;
  streams::StreamKind kind;
  uint64_t header = 0;  // where the main header starts
  Recorded recorded;
};

constexpr uint32_t kTagHeaderSha256 = 273, kTagMd5 = 1004, kTagPayloadDigest = 5092, kTagPayloadAlgorithm = 5093;
constexpr uint32_t kSha256Algorithm = 8;
constexpr uint32_t kTypeInt32 = 4, kTypeString = 6, kTypeBin = 7, kTypeStringArray = 8;
// Headers with more index records than this are read for their sizes only:
// no package needs as many, and their digests are then not looked for.
constexpr uint32_t kMaxIndex = 65536;

std::optional<std::vector<uint8_t>> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.empty() || hex.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

// The digests a header at `at` records, by its index; values that cannot be
// read are left out rather than trusted.
void read_recorded(base::FileReader& file, uint64_t at, uint64_t file_size, bool signature, Recorded& r) {
  uint8_t rec[16];
  file.seek(at);
  if (file.read_full(rec, 16) != 16) return;
  const uint32_t count = be32(rec + 8), store_size = be32(rec + 12);
  if (count > kMaxIndex) return;
  const uint64_t store = at + 16 + 16 * uint64_t(count);
  if (store + store_size > file_size) return;
  std::vector<uint8_t> index(size_t(count) * 16);
  if (file.read_full(index.data(), index.size()) != index.size()) return;
  // A value of `n` bytes at `offset` in the store.
  auto value = [&](uint32_t offset, size_t n) -> std::optional<std::vector<uint8_t>> {
    if (offset > store_size || n > store_size - offset) return std::nullopt;
    std::vector<uint8_t> v(n);
    file.seek(store + offset);
    if (file.read_full(v.data(), n) != n) return std::nullopt;
    return v;
  };
  // The first string of a value, up to 128 characters (a hex digest).
  auto text = [&](uint32_t offset) -> std::string {
    auto v = value(offset, std::min<uint64_t>(129, store_size - std::min(offset, store_size)));
    if (!v) return {};
    const auto end = std::find(v->begin(), v->end(), 0);
    return end == v->end() ? std::string() : std::string(v->begin(), end);
  };
  std::optional<uint32_t> algorithm;
  std::string payload_hex;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &index[size_t(i) * 16];
    const uint32_t tag = be32(e), type = be32(e + 4), offset = be32(e + 8), n = be32(e + 12);
    if (signature && tag == kTagHeaderSha256 && type == kTypeString) {
      if (auto d = from_hex(text(offset)); d && d->size() == 32) r.header_sha256 = *d;
    } else if (signature && tag == kTagMd5 && type == kTypeBin && n == 16) {
      if (auto d = value(offset, 16)) r.whole_md5 = *d;
    } else if (!signature && tag == kTagPayloadDigest && type == kTypeStringArray && n >= 1) {
      payload_hex = text(offset);
    } else if (!signature && tag == kTagPayloadAlgorithm && type == kTypeInt32 && n >= 1) {
      if (auto v = value(offset, 4)) algorithm = be32(v->data());
    }
  }
  if (algorithm == kSha256Algorithm)
    if (auto d = from_hex(payload_hex); d && d->size() == 32) r.payload_sha256 = *d;
}

// Hands the payload's stored bytes on to its decoder, and to the digests
// over them.
class DigestedInput final : public base::InputStream {
 public:
  explicit DigestedInput(base::InputStream& in) : in_(in) {}
  void add(Digest& d) { digests_.push_back(&d); }
  size_t read_some(void* p, size_t n) override {
    const size_t got = in_.read_some(p, n);
    for (Digest* d : digests_) d->update(p, got);
    return got;
  }

 private:
  base::InputStream& in_;
  std::vector<Digest*> digests_;
};

Payload find_payload(base::FileReader& file) {
  uint64_t file_size = file.size();
  uint8_t lead[kLeadSize];
  if (file.read_full(lead, kLeadSize) != kLeadSize) corrupt("Invalid RPM file: " + kEof);
  if (std::memcmp(lead, kLeadMagic, 4) != 0) corrupt("Not a valid RPM package (missing RPM magic)");

  auto read_record = [&](uint64_t at, uint8_t(&rec)[16]) {
    file.seek(at);
    if (at > file_size || file.read_full(rec, 16) != 16) corrupt("Invalid RPM header: " + kEof);
  };
  // Every size is taken in 64 bits from 32-bit fields, so no sum overflows.
  uint8_t rec[16];
  uint64_t payload = kLeadSize, header = kLeadSize;
  Recorded recorded;
  read_record(kLeadSize, rec);
  if (std::memcmp(rec, kHeaderMagic, 4) == 0) {
    uint64_t s = kLeadSize + 16 + 16 * uint64_t(be32(rec + 8)) + be32(rec + 12);
    s = (s + 7) / 8 * 8;
    if (s > file_size) corrupt("Invalid RPM header: " + kEof);
    payload = s;
    read_record(s, rec);
    if (std::memcmp(rec, kHeaderMagic, 4) == 0) payload = s + 16 + 16 * uint64_t(be32(rec + 8)) + be32(rec + 12);
    if (payload <= file_size) {
      read_recorded(file, kLeadSize, file_size, true, recorded);
      read_recorded(file, s, file_size, false, recorded);
      header = s;
    }
  }
  if (payload > file_size) corrupt("Missing RPM payload: " + kEof);
  file.seek(payload);
  uint8_t magic[6];
  if (file.read_full(magic, 6) != 6) corrupt("Missing RPM payload: " + kEof);
  file.seek(payload);

  std::optional<streams::StreamKind> kind;
  if (magic[0] == 0x1F && magic[1] == 0x8B)
    kind = streams::StreamKind::Gzip;
  else if (std::memcmp(magic,
                       "\xFD"
                       "7zXZ\0",
                       6) == 0)
    kind = streams::StreamKind::Xz;
  else if (std::memcmp(magic, "\x28\xB5\x2F\xFD", 4) == 0)
    kind = streams::StreamKind::Zstd;
  else if (std::memcmp(magic, "BZh", 3) == 0)
    kind = streams::StreamKind::Bzip2;
  if (!kind) throw FormatError(FormatError::Kind::Unsupported, "Unsupported RPM payload compression format");
  return {payload, *kind, header, std::move(recorded)};
}

}  // namespace

struct RpmReader::Impl {
  base::FileReader file;
  Payload payload;
  // Over the main header, then the payload: the digests the package records.
  std::optional<Digest> header_sha256, whole_md5, payload_sha256;
  DigestedInput input;
  std::unique_ptr<streams::Decoder> decoder;
  cpio::CpioReader cpio;
  bool ended = false;

  // The main header is read once here for its digests; the file is left at
  // the payload.
  DigestedInput& digest_header() {
    const Recorded& r = payload.recorded;
    if (r.any()) {
      if (!r.header_sha256.empty()) header_sha256.emplace(base::libcrypto().EVP_sha256);
      if (!r.whole_md5.empty()) whole_md5.emplace(base::libcrypto().EVP_md5);
      if (!r.payload_sha256.empty()) payload_sha256.emplace(base::libcrypto().EVP_sha256);
      file.seek(payload.header);
      std::vector<uint8_t> buf(64 * 1024);
      for (uint64_t left = payload.offset - payload.header; left > 0;) {
        const size_t n = file.read_full(buf.data(), size_t(std::min<uint64_t>(left, buf.size())));
        if (n == 0) corrupt("Invalid RPM header: " + kEof);
        if (header_sha256) header_sha256->update(buf.data(), n);
        if (whole_md5) whole_md5->update(buf.data(), n);
        left -= n;
      }
      if (whole_md5) input.add(*whole_md5);
      if (payload_sha256) input.add(*payload_sha256);
    }
    file.seek(payload.offset);
    return input;
  }

  // Compares what was read with what the headers record; the payload is
  // read to the end of the file first.
  void check_digests() {
    uint8_t buf[16 * 1024];
    if (whole_md5 || payload_sha256)
      while (input.read_some(buf, sizeof buf) > 0) {
      }
    const Recorded& r = payload.recorded;
    auto check = [](std::optional<Digest>& d, const std::vector<uint8_t>& want, const char* what) {
      if (d && d->final() != want) corrupt(std::string("RPM digest mismatch: the ") + what + " checksum differs");
    };
    check(header_sha256, r.header_sha256, "header's SHA-256");
    check(payload_sha256, r.payload_sha256, "payload's SHA-256");
    check(whole_md5, r.whole_md5, "package's MD5");
  }

  static streams::DecoderOptions decoder_options() {
    streams::DecoderOptions o;
    o.memory_limit = kMaxDecoderMemory;
    return o;
  }

  explicit Impl(const std::filesystem::path& path)
      : file(base::FileReader::open(path)),
        payload(find_payload(file)),
        input(file),
        decoder(streams::make_decoder(payload.kind, digest_header(), decoder_options())),
        cpio(*decoder) {}
};

RpmReader::RpmReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>(path)) {}
RpmReader::~RpmReader() = default;

uint64_t RpmReader::payload_offset() const { return impl_->payload.offset; }

bool RpmReader::next_entry(Entry& entry) {
  Impl& s = *impl_;
  if (s.ended) return false;
  while (s.cpio.next_entry(entry)) {
    std::string_view name = entry.path;
    while (name.starts_with("./")) name.remove_prefix(2);
    if (name.empty() || name == ".") continue;
    entry.path.erase(0, entry.path.size() - name.size());
    return true;
  }
  s.ended = true;
  // The payload stream is decoded to its end so its trailer check runs; the
  // padding after the cpio trailer is all that is left.
  uint8_t buf[16 * 1024];
  while (s.decoder->read_some(buf, sizeof buf) > 0) {
  }
  s.check_digests();
  return false;
}

size_t RpmReader::read_data(std::span<uint8_t> buffer) { return impl_->cpio.read_data(buffer); }

void RpmReader::watch_cancel(std::function<void()> check) { impl_->cpio.watch_cancel(std::move(check)); }

std::unique_ptr<ArchiveReader> open_rpm(const std::filesystem::path& path) { return std::make_unique<RpmReader>(path); }

}  // namespace morvane::formats::rpm
