// Spanned ZIP archives ("x.z01", "x.z02", ..., "x.zip") joined into one file.
//
// The segments of a spanned archive count every offset from the start of
// their own segment and name the segment that holds each record. Once the
// segments are concatenated, unspan rewrites those fields in place so the
// file reads as one ordinary archive: offsets from the file's start, every
// record on disk 0. No record changes size.
#pragma once

#include <cstdint>
#include <span>
#include "base/io.h"

namespace morvane::base {
class File;
}

namespace morvane::formats::zip {

// `joined` is open for reading and writing; `segment_sizes` are the sizes of the concatenated segments, in order.
// Throws FormatError for a directory that names a missing segment or points
// past the file.
void unspan(base::File& joined, std::span<const uint64_t> segment_sizes);

}  // namespace morvane::formats::zip
