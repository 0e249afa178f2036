// Small helpers for readers that walk a forward-only byte stream: exact
// reads whose shortfall is the archive's fault (a FormatError, not an I/O
// error, since the bytes simply are not there) and skipping that seeks when
// the stream is a plain file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/io.h"
#include "formats/archive.h"

namespace morvane::formats {

// Reads exactly n bytes; a short read throws FormatError(Corrupt, what).
void read_or_corrupt(vault::InputStream& in, void* p, size_t n, const std::string& what);

// Passes over n bytes; fewer available throws FormatError(Corrupt, what).
// A FileReader is moved by seeking, anything else is read through.
void skip_or_corrupt(vault::InputStream& in, uint64_t n, const std::string& what);

}  // namespace morvane::formats
