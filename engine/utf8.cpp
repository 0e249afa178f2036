#include "engine/utf8.h"

#include <cstdint>

namespace morvane::vault {

namespace {

// Length of the valid sequence starting at s[i], or the length of its
// longest valid prefix negated (at least -1) when it is invalid. The ranges
// of the second byte exclude overlong forms, surrogates and values above
// U+10FFFF, as the Unicode standard's table of well-formed sequences does.
int sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return uint8_t(s[i + k]); };
  uint8_t c = b(0);
  if (c < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    uint8_t x = b(k);
    if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return -k;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  // Fast path: valid text is copied once.
  while (i < bytes.size()) {
    int n = sequence_length(bytes, i);
    if (n < 0) break;
    i += size_t(n);
  }
  if (i == bytes.size()) return std::string(bytes);
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, size_t(n)));
      i += size_t(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += size_t(-n);
    }
  }
  return out;
}

}  // namespace morvane::vault
