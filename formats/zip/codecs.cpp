#include "formats/zip/codecs.h"

#include <lzma.h>

#include <cstring>
#include <vector>

#include "formats/archive.h"
#include "formats/streams/streams.h"
#include "formats/zip/deflate64.h"
#include "formats/zip/reader.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {
namespace {

// ZIP's LZMA layout differs from the .lzma file header: two version bytes,
// a 2-byte properties length (5), the properties, then raw LZMA1 data that
// ends at the declared size or at an end marker.
class LzmaDecoder final : public vault::InputStream {
 public:
  LzmaDecoder(vault::InputStream& source, uint64_t size) : source_(source) {
    uint8_t head[9];
    source_.read_exact(head, sizeof head);
    if (load_le16(head + 2) != 5) corrupt("bad LZMA properties size");
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) corrupt("bad LZMA properties");
    auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
    options_.reset(opt);
    if (opt->dict_size > kMaxCodecMemory)
      throw FormatError(FormatError::Kind::Limit,
                        "LZMA dictionary of " + std::to_string(opt->dict_size) + " bytes is beyond the memory limit");
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt->ext_size_low = uint32_t(size);
    opt->ext_size_high = uint32_t(size >> 32);
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) corrupt("LZMA decoder set-up failed");
  }
  ~LzmaDecoder() override { lzma_end(&strm_); }

  size_t read_some(void* p, size_t n) override {
    if (done_ || n == 0) return 0;
    strm_.next_out = static_cast<uint8_t*>(p);
    strm_.avail_out = n;
    while (strm_.avail_out == n) {
      if (strm_.avail_in == 0 && !eof_) {
        strm_.next_in = in_.data();
        strm_.avail_in = source_.read_some(in_.data(), in_.size());
        eof_ = strm_.avail_in == 0;
      }
      lzma_ret r = lzma_code(&strm_, eof_ ? LZMA_FINISH : LZMA_RUN);
      if (r == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (r != LZMA_OK) corrupt(r == LZMA_BUF_ERROR ? "unexpected end of data" : "damaged data");
    }
    return n - strm_.avail_out;
  }

 private:
  [[noreturn]] static void corrupt(const char* what) {
    throw FormatError(FormatError::Kind::Corrupt, std::string("invalid LZMA data: ") + what);
  }
  struct Free {
    void operator()(void* p) const { free(p); }  // liblzma allocated it with malloc
  };
  vault::InputStream& source_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::unique_ptr<lzma_options_lzma, Free> options_;
  std::vector<uint8_t> in_ = std::vector<uint8_t>(64 * 1024);
  bool eof_ = false, done_ = false;
};

}  // namespace

std::unique_ptr<vault::InputStream> make_method_decoder(uint16_t method, vault::InputStream& source,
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
      return std::make_unique<Deflate64Decoder>(source);
    case Method::Bzip2:
      return streams::make_decoder(streams::StreamKind::Bzip2, source, o);
    case Method::Lzma:
      return std::make_unique<LzmaDecoder>(source, uncompressed_size);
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
