// Layout (big-endian numbers): a 96-byte lead (magic ED AB EE DB), the
// signature header at 96, the main header at the next multiple of 8 after
// it, then the payload right after the main header. A header is a 16-byte
// record (magic 8E AD E8 01, 4 reserved bytes, nindex, hsize), nindex
// 16-byte index records and an hsize-byte data store.
#include "formats/rpm/rpm.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/io.h"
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

// The payload after it has been found: the file seeked to it and its kind.
struct Payload {
  uint64_t offset;
  streams::StreamKind kind;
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
  uint64_t payload = kLeadSize;
  read_record(kLeadSize, rec);
  if (std::memcmp(rec, kHeaderMagic, 4) == 0) {
    uint64_t s = kLeadSize + 16 + 16 * uint64_t(be32(rec + 8)) + be32(rec + 12);
    s = (s + 7) / 8 * 8;
    if (s > file_size) corrupt("Invalid RPM header: " + kEof);
    payload = s;
    read_record(s, rec);
    if (std::memcmp(rec, kHeaderMagic, 4) == 0) payload = s + 16 + 16 * uint64_t(be32(rec + 8)) + be32(rec + 12);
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
  return {payload, *kind};
}

}  // namespace

struct RpmReader::Impl {
  base::FileReader file;
  Payload payload;
  std::unique_ptr<streams::Decoder> decoder;
  cpio::CpioReader cpio;
  bool ended = false;

  static streams::DecoderOptions decoder_options() {
    streams::DecoderOptions o;
    o.memory_limit = kMaxDecoderMemory;
    return o;
  }

  explicit Impl(const std::filesystem::path& path)
      : file(base::FileReader::open(path)),
        payload(find_payload(file)),
        decoder(streams::make_decoder(payload.kind, file, decoder_options())),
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
  return false;
}

size_t RpmReader::read_data(std::span<uint8_t> buffer) { return impl_->cpio.read_data(buffer); }

std::unique_ptr<ArchiveReader> open_rpm(const std::filesystem::path& path) { return std::make_unique<RpmReader>(path); }

}  // namespace morvane::formats::rpm
