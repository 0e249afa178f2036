// Decoders for the compression methods a ZIP entry can use, over the bytes
// of the entry (already decrypted).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/io.h"

namespace morvane::formats::zip {

// "Store", "Deflate", "Deflate64", "BZip2", "LZMA", "Zstandard", "XZ"; the
// names of the other registered methods ("PPMd", "Implode"...); "Method {n}"
// for the rest.
std::string method_name(uint16_t method);
bool method_supported(uint16_t method);

// Memory any one codec may take for its window or dictionary. Archives that
// declare more are refused (Kind::Limit) instead of exhausting memory.
inline constexpr uint64_t kMaxCodecMemory = uint64_t(1) << 30;

// A decoder of `method` over `source` (which must outlive it). Store gives
// nullptr: the source is the data. Unsupported methods throw
// FormatError(Kind::Unsupported).
std::unique_ptr<base::InputStream> make_method_decoder(uint16_t method, base::InputStream& source,
                                                       uint64_t uncompressed_size);

}  // namespace morvane::formats::zip
