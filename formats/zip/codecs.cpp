#include "formats/zip/codecs.h"

#include <lzma.h>

#include "base/io.h"
#include "formats/archive.h"
#include "formats/streams/deflate64.h"
#include "formats/streams/lzma_raw.h"
#include "formats/streams/streams.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {
namespace {

// ZIP's LZMA layout differs from the .lzma file header: two version bytes,
// a 2-byte properties length (5), the properties, then raw LZMA1 data that
// ends at the declared size or at an end marker.
std::unique_ptr<base::InputStream> make_lzma_decoder(base::InputStream& source, uint64_t size) {
  uint8_t head[9];
  // The source is the entry's compressed bytes: ending before the header
  // does is damage of the entry, not a failure of the disk.
  if (source.read_full(head, sizeof head) != sizeof head)
    throw FormatError(FormatError::Kind::Corrupt, "invalid LZMA data: the entry ends inside its LZMA header");
  if (base::load_le16(head + 2) != 5)
    throw FormatError(FormatError::Kind::Corrupt, "invalid LZMA data: bad LZMA properties size");
  const streams::RawFilter lzma1[] = {{LZMA_FILTER_LZMA1, std::span<const uint8_t>(head + 4, 5)}};
  return streams::make_raw_lzma_decoder(lzma1, source, size, kMaxCodecMemory, "invalid LZMA data: ");
}

}  // namespace

std::string method_name(uint16_t method) {
  switch (Method(method)) {
    case Method::Store:
      return "Store";
    case Method::Deflate:
      return "Deflate";
    case Method::Deflate64:
      return "Deflate64";
    case Method::Bzip2:
      return "BZip2";
    case Method::Lzma:
      return "LZMA";
    case Method::Zstd:
      return "Zstandard";
    case Method::Xz:
      return "XZ";
    default:
      break;
  }
  // Methods other ZIP writers use that we read no further than their name.
  switch (method) {
    case 1:
      return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce";
    case 6:
      return "Implode";
    case 10:
      return "IBM TERSE (old)";
    case 16:
      return "IBM z/OS CMPSC";
    case 18:
      return "IBM TERSE";
    case 19:
      return "IBM LZ77";
    case 94:
      return "MP3";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    default:
      return "Method " + std::to_string(method);
  }
}

bool method_supported(uint16_t method) {
  switch (Method(method)) {
    case Method::Store:
    case Method::Deflate:
    case Method::Deflate64:
    case Method::Bzip2:
    case Method::Lzma:
    case Method::Zstd:
    case Method::Xz:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<base::InputStream> make_method_decoder(uint16_t method, base::InputStream& source,
                                                       uint64_t uncompressed_size) {
  streams::DecoderOptions o;
  o.all_members = false;  // the entry's sizes bound it; trailing bytes are not ours
  o.memory_limit = kMaxCodecMemory;
  switch (Method(method)) {
    case Method::Store:
      return nullptr;
    case Method::Deflate:
      return streams::make_decoder(streams::StreamKind::RawDeflate, source, o);
    case Method::Deflate64:
      return std::make_unique<streams::Deflate64Decoder>(source);
    case Method::Bzip2:
      return streams::make_decoder(streams::StreamKind::Bzip2, source, o);
    case Method::Lzma:
      return make_lzma_decoder(source, uncompressed_size);
    case Method::Zstd:
      return streams::make_decoder(streams::StreamKind::Zstd, source, o);
    case Method::Xz:
      return streams::make_decoder(streams::StreamKind::Xz, source, o);
    default:
      throw FormatError(FormatError::Kind::Unsupported,
                        "unsupported Zip archive: Compression method not supported: " + method_name(method));
  }
}

}  // namespace morvane::formats::zip
