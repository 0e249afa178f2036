#include "base/utf8.h"

#include <cstdint>

namespace morvane::base {

// The ranges of the second byte exclude overlong forms, surrogates and values
// above U+10FFFF, as the Unicode standard's table of well-formed sequences
// does.
int utf8_sequence_length(std::string_view s, size_t i) {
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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  // Fast path: valid text is copied once.
  while (i < bytes.size()) {
    int n = utf8_sequence_length(bytes, i);
    if (n < 0) break;
    i += size_t(n);
  }
  if (i == bytes.size()) return std::string(bytes);
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    int n = utf8_sequence_length(bytes, i);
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

namespace {

// Length in bytes of the Unicode White_Space character starting at s[i], or 0.
size_t whitespace_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : 0; };
  uint8_t c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    uint8_t d = b(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of a White_Space character ending just before s[end], or 0.
size_t whitespace_len_before(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (whitespace_len(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    size_t n = whitespace_len(s, start);
    if (!n || start + n > end) break;
    start += n;
  }
  while (end > start) {
    size_t n = whitespace_len_before(s, end);
    if (!n || end - n < start) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

}  // namespace morvane::base
