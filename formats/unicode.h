// Conversions between UTF-8 and the wide encodings that foreign archives
// store names and passwords in (UTF-16LE in 7z, 32-bit wchar_t from the
// UnRAR library on Linux). Invalid input never fails: an unpaired
// surrogate, an out-of-range code point or a malformed UTF-8 sequence
// becomes U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::formats {

inline constexpr char32_t kReplacementChar = 0xFFFD;

void append_utf8(std::string& out, char32_t c);
// Decodes UTF-8 to code points.
std::u32string utf8_to_utf32(std::string_view s);
// UTF-16 code units (as read from little-endian bytes) to UTF-8.
std::string utf16_to_utf8(std::span<const char16_t> units);
// UTF-8 to UTF-16LE bytes (characters beyond U+FFFF as surrogate pairs).
std::vector<uint8_t> utf8_to_utf16le(std::string_view s);
// 32-bit code points (wchar_t on Linux) to UTF-8.
std::string utf32_to_utf8(std::u32string_view s);

}  // namespace morvane::formats
