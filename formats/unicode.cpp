/*
 * Converts between UTF-8, UTF-16 and 32-bit code points, replacing bad input instead of reporting
 * it. Everything written as UTF-8 goes through append_utf8, the one place that turns surrogates
 * and values above U+10FFFF into U+FFFD. UTF-8 input is decoded by utf8_to_utf32, which makes the
 * same checks itself, so the UTF-16LE writer behind it receives only valid code points.
 */
#include "formats/unicode.h"

namespace morvane::formats {

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits go into the lead byte, then 6 bits into each following
    // byte.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_to_utf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    int extra;
    // min is the smallest code point that needs this length. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below 0x80, and is replaced.
    char32_t c, min;
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
      min = 0x10000;
    } else {
      out += kReplacementChar;
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Stops at the first byte that is no continuation, leaving it to be read as a new start: E2 82
    // 41 becomes U+FFFD and then 'A'.
    for (; j < s.size() && j <= i + size_t(extra) && (uint8_t(s[j]) & 0xC0) == 0x80; ++j)
      c = (c << 6) | (uint8_t(s[j]) & 0x3F);
    if (j != i + 1 + size_t(extra) || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += kReplacementChar;
      i = j;  // a truncated sequence is replaced once, its bytes consumed
      continue;
    }
    out += c;
    i = j;
  }
  return out;
}

std::string utf16_to_utf8(std::span<const char16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);  // a lone surrogate becomes U+FFFD there
  }
  return out;
}

std::vector<uint8_t> utf8_to_utf16le(std::string_view s) {
  std::vector<uint8_t> out;
  // An upper bound: one input byte yields at most one two-byte unit, and a surrogate pair comes
  // from four input bytes.
  out.reserve(s.size() * 2);
  auto put = [&](char32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (char32_t c : utf8_to_utf32(s)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

}  // namespace morvane::formats
