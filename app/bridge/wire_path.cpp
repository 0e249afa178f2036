#include "app/bridge/wire_path.h"

#include <cstdint>
#include <stdexcept>

#include "base/utf8.h"

namespace morvane::app {
namespace {

constexpr char32_t kFirstReserved = kWireByteBase + 0x80;
constexpr char32_t kLastReserved = kWireByteBase + 0xFF;

// U+F780..U+F7FF encode as EF 9E 80..EF 9F BF.
bool reserved_at(std::string_view s, size_t i) {
  return uint8_t(s[i]) == 0xEF && (uint8_t(s[i + 1]) == 0x9E || uint8_t(s[i + 1]) == 0x9F);
}

void append_escaped_byte(std::string& out, uint8_t b) {
  const char32_t c = kWireByteBase + b;  // three UTF-8 bytes: EF 9E|9F xx
  out += char(0xE0 | (c >> 12));
  out += char(0x80 | ((c >> 6) & 0x3F));
  out += char(0x80 | (c & 0x3F));
}

}  // namespace

std::string path_to_wire(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int n = base::utf8_sequence_length(bytes, i);
    if (n > 0 && !(n == 3 && reserved_at(bytes, i))) {
      out.append(bytes.substr(i, size_t(n)));
      i += size_t(n);
      continue;
    }
    // An ill-formed sequence: each byte of its valid prefix escapes alone,
    // so the bytes after it are looked at afresh.
    const size_t count = n > 0 ? size_t(n) : size_t(-n);
    for (size_t k = 0; k < count; ++k) append_escaped_byte(out, uint8_t(bytes[i + k]));
    i += count;
  }
  return out;
}

std::string path_from_wire(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\0') throw std::invalid_argument("a path cannot hold the character NUL");
    const int n = base::utf8_sequence_length(text, i);
    if (n == 3 && reserved_at(text, i)) {
      const char32_t c = char32_t(uint8_t(text[i]) & 0x0F) << 12 | char32_t(uint8_t(text[i + 1]) & 0x3F) << 6 |
                         char32_t(uint8_t(text[i + 2]) & 0x3F);
      if (c >= kFirstReserved && c <= kLastReserved) {
        out += char(c - kWireByteBase);
        i += 3;
        continue;
      }
    }
    // Anything else, ill-formed bytes included, stands for itself.
    const size_t count = n > 0 ? size_t(n) : size_t(-n);
    out.append(text.substr(i, count));
    i += count;
  }
  return out;
}

}  // namespace morvane::app
