/*
 * Both helpers turn missing bytes into a Corrupt error carrying the caller's text.
 */
#include "formats/input.h"

#include <algorithm>
#include "base/io.h"

namespace morvane::formats {

void read_or_corrupt(base::InputStream& in, void* p, size_t n, const std::string& what) {
  if (in.read_full(p, n) != n) throw FormatError(FormatError::Kind::Corrupt, what);
}

void skip_or_corrupt(base::InputStream& in, uint64_t n, const std::string& what, const std::function<void()>& check) {
  if (n == 0) return;
  if (auto* file = dynamic_cast<base::FileReader*>(&in)) {
    uint64_t pos = file->position();
    // Clamping keeps a position past the end from wrapping the subtraction; with size 100 and
    // position 90, n = 11 throws before any seek.
    if (n > file->size() - std::min(pos, file->size())) throw FormatError(FormatError::Kind::Corrupt, what);
    file->seek(pos + n);
    return;
  }
  uint8_t buf[16 * 1024];
  while (n > 0) {
    if (check) check();
    size_t want = size_t(std::min<uint64_t>(n, sizeof buf));
    // May deliver less than asked, so n drops by got, not want.
    size_t got = in.read_some(buf, want);
    if (got == 0) throw FormatError(FormatError::Kind::Corrupt, what);
    n -= got;
  }
}

}  // namespace morvane::formats
