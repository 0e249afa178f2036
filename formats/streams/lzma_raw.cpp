/*
 * Builds a liblzma raw decoder from a list of stored filter properties and exposes it as an input
 * stream. The constructor translates and checks the chain, and `read_some` then pulls compressed
 * blocks from the source through `inbuf_` and decodes straight into the caller's memory. `left_`
 * holds how much of the declared size is still owed, which decides both where output stops and
 * whether an early end is damage. Two factories differ only in who owns the source.
 */
#include "formats/streams/lzma_raw.h"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"

namespace morvane::formats::streams {

namespace {

constexpr size_t kInputBuffer = 64 * 1024;

// Lends the decoder a stream it does not own.
class Borrowed final : public base::InputStream {
 public:
  explicit Borrowed(base::InputStream& s) : s_(s) {}
  size_t read_some(void* p, size_t n) override { return s_.read_some(p, n); }

 private:
  base::InputStream& s_;
};

class RawLzmaDecoder final : public base::InputStream {
 public:
  RawLzmaDecoder(std::span<const RawFilter> chain, std::unique_ptr<base::InputStream> in, uint64_t out_size,
                 uint64_t max_dictionary, std::string prefix)
      : in_(std::move(in)), inbuf_(kInputBuffer), left_(out_size), prefix_(std::move(prefix)) {
    // Filters from the output side down; liblzma wants them in the same order.
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    size_t n = 0;
    if (chain.empty() || chain.size() > LZMA_FILTERS_MAX)
      fail(FormatError::Kind::Unsupported, "unsupported coder chain");
    try {
      for (const RawFilter& c : chain) {
        lzma_filter f{c.lzma_id, nullptr};
        // On success the library allocates the options with malloc, as no allocator is given, so
        // they are released with `free` below.
        if (lzma_properties_decode(&f, nullptr, c.props.data(), c.props.size()) != LZMA_OK)
          fail(FormatError::Kind::Corrupt, "invalid filter properties");
        // Counted only after a successful decode, so the cleanup frees exactly the options that
        // were stored.
        filters[n++] = f;
        if (f.id == LZMA_FILTER_LZMA1 || f.id == LZMA_FILTER_LZMA2) {
          auto* opt = static_cast<lzma_options_lzma*>(f.options);
          // The declared size is tested, before it is reduced below.
          if (opt->dict_size > max_dictionary)
            fail(FormatError::Kind::Limit,
                 "dictionary of " + std::to_string(opt->dict_size) + " bytes is beyond the memory limit");
          // The decoder never looks back further than what it has produced.
          opt->dict_size =
              uint32_t(std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(opt->dict_size, out_size)));
          if (f.id == LZMA_FILTER_LZMA1) {
            // The extended filter ID lets the options carry the output size. `f` has already been
            // copied, so the ID is changed in the array, while `opt` points to options both share.
            filters[n - 1].id = LZMA_FILTER_LZMA1EXT;
            opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            // The size is split in two halves: 0x100000005 becomes low 5 and high 1.
            opt->ext_size_low = uint32_t(out_size);
            opt->ext_size_high = uint32_t(out_size >> 32);
          }
        }
      }
      // The library finds the end of the chain by this terminator, hence the one extra array slot.
      filters[n] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
      lzma_ret r = lzma_raw_decoder(&strm_, filters);
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (r != LZMA_OK) fail(FormatError::Kind::Unsupported, "unsupported coder chain");
    } catch (...) {
      for (size_t i = 0; i < n; ++i) free(filters[i].options);
      throw;
    }
    for (size_t i = 0; i < n; ++i) free(filters[i].options);
  }
  ~RawLzmaDecoder() override { lzma_end(&strm_); }

  size_t read_some(void* p, size_t n) override {
    // With 100 bytes left, a request for 4096 becomes 100; once nothing is left the result is 0.
    n = size_t(std::min<uint64_t>(n, left_));
    if (n == 0) return 0;
    strm_.next_out = static_cast<uint8_t*>(p);
    strm_.avail_out = n;
    // Repeats until at least one byte comes out, because 0 would tell the caller that the data has
    // ended.
    while (strm_.avail_out == n) {
      // Input the library has not used stays in `inbuf_` between calls, so it is refilled only
      // when empty.
      if (strm_.avail_in == 0 && !in_eof_) {
        size_t got = in_->read_some(inbuf_.data(), inbuf_.size());
        in_eof_ = got == 0;
        strm_.next_in = inbuf_.data();
        strm_.avail_in = got;
      }
      if (ended_) fail(FormatError::Kind::Corrupt, "compressed data ends before its declared size");
      // At the end of the source, FINISH tells the library that no input follows. If it then
      // cannot progress, it reports LZMA_BUF_ERROR, which is how truncation shows.
      lzma_ret r = lzma_code(&strm_, in_eof_ ? LZMA_FINISH : LZMA_RUN);
      if (r == LZMA_STREAM_END) {
        ended_ = true;
        continue;  // the loop ends if this call produced output
      }
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (r == LZMA_BUF_ERROR) fail(FormatError::Kind::Corrupt, "compressed data is truncated");
      if (r != LZMA_OK) fail(FormatError::Kind::Corrupt, "compressed data is damaged");
    }
    size_t got = n - strm_.avail_out;
    left_ -= got;
    return got;
  }

 private:
  [[noreturn]] void fail(FormatError::Kind kind, const std::string& what) const {
    throw FormatError(kind, prefix_ + what);
  }

  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::unique_ptr<base::InputStream> in_;
  std::vector<uint8_t> inbuf_;
  uint64_t left_;
  std::string prefix_;
  bool in_eof_ = false, ended_ = false;
};

}  // namespace

std::unique_ptr<base::InputStream> make_raw_lzma_decoder(std::span<const RawFilter> chain,
                                                         std::unique_ptr<base::InputStream> in, uint64_t out_size,
                                                         uint64_t max_dictionary, std::string prefix) {
  return std::make_unique<RawLzmaDecoder>(chain, std::move(in), out_size, max_dictionary, std::move(prefix));
}

std::unique_ptr<base::InputStream> make_raw_lzma_decoder(std::span<const RawFilter> chain, base::InputStream& in,
                                                         uint64_t out_size, uint64_t max_dictionary,
                                                         std::string prefix) {
  // The decoder owns just the small wrapper, so destroying it leaves `in` alone.
  return make_raw_lzma_decoder(chain, std::make_unique<Borrowed>(in), out_size, max_dictionary, std::move(prefix));
}

}  // namespace morvane::formats::streams
