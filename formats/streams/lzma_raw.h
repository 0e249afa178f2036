// Raw LZMA, LZMA2 and the filters liblzma chains with them (the branch
// converters and Delta), for containers that store them without a stream
// header: 7z coders and ZIP's LZMA method.
//
// Output is bounded by the declared size `out_size`; an LZMA1 stream may
// end there or at an end marker. A stream that ends before `out_size` is
// damage. A dictionary beyond `max_dictionary` is refused (Kind::Limit)
// before anything is allocated, and the decoder never allocates a window
// larger than the output it can produce.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/io.h"

namespace morvane::formats::streams {

struct RawFilter {
  uint64_t lzma_id;                // liblzma's filter ID (LZMA_FILTER_LZMA1, LZMA_FILTER_X86...)
  std::span<const uint8_t> props;  // the filter's stored properties
};

// `chain` runs from the output side down (at most LZMA_FILTERS_MAX
// filters); its last filter is LZMA1 or LZMA2. Errors are FormatErrors
// whose text starts with `prefix`.
std::unique_ptr<base::InputStream> make_raw_lzma_decoder(std::span<const RawFilter> chain,
                                                         std::unique_ptr<base::InputStream> in, uint64_t out_size,
                                                         uint64_t max_dictionary, std::string prefix);
// The same over a source that must outlive the decoder.
std::unique_ptr<base::InputStream> make_raw_lzma_decoder(std::span<const RawFilter> chain, base::InputStream& in,
                                                         uint64_t out_size, uint64_t max_dictionary,
                                                         std::string prefix);

}  // namespace morvane::formats::streams
