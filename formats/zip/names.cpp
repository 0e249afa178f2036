/*
 * Turns the stored bytes of an entry name into UTF-8 by two independent policies.
 * decode_entry_name follows the entry's metadata and ends at code page 437; decode_zip_entry_name
 * sees nothing but the bytes and ends at windows-1252. The same name can therefore read
 * differently: a lone byte 0x80 with no flag or extra field gives U+00C7 by the first and U+20AC
 * by the second. No state is kept between calls.
 */
#include "formats/zip/names.h"

#include <libdeflate.h>

#include <array>
#include <vector>

#include "base/utf8.h"
#include "formats/unicode.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {
namespace {

// UTF-16 bytes in either order through the shared conversion; an odd
// final byte is one more replacement character.
std::string utf16_to_utf8(std::string_view s, bool big_endian) {
  std::vector<char16_t> units(s.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    // The casts stop a signed char from sign-extending into the other half of the unit. Bytes 41
    // 00 give 0x0041 in little-endian order and 0x4100 in big-endian.
    uint8_t a = uint8_t(s[2 * i]), b = uint8_t(s[2 * i + 1]);
    units[i] = big_endian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
  }
  // Qualified because plain lookup would stop at this function, which has the same name.
  std::string out = formats::utf16_to_utf8(units);
  if (s.size() % 2) append_utf8(out, kReplacementChar);
  return out;
}

// windows-1252 as the WHATWG index maps 0x80-0x9F; the rest is Latin-1.
constexpr std::array<uint16_t, 32> kWindows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::array<uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Lossy decoding rewrites malformed sequences, so the result equals the input only if nothing was
// replaced.
bool is_valid_utf8(std::string_view s) { return base::utf8_lossy(s) == s; }

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    uint8_t c = uint8_t(ch);
    // The table holds just the upper half, so the index is the byte less 0x80: 0x9B picks entry
    // 27, U+00A2.
    append_utf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  }
  return out;
}

std::string decode_entry_name(std::string_view raw, uint16_t flags, uint16_t version_made_by,
                              std::span<const uint8_t> extra) {
  if (flags & kFlagUtf8) return base::utf8_lossy(raw);
  std::string unicode;
  // Kept apart from the text because a matching field with a five-byte body yields an empty name.
  // A field with a stale checksum leaves this false, so a later one can still match.
  bool found = false;
  for_each_extra(extra, [&](uint16_t id, std::span<const uint8_t> body) {
    // version 1, CRC-32 of the stored name, then the UTF-8 name
    if (found || id != kExtraUnicodePath || body.size() < 5 || body[0] != 1) return;
    uint32_t crc = libdeflate_crc32(0, raw.data(), raw.size());
    if (base::load_le32(&body[1]) != crc) return;  // the name was changed by a tool unaware of the field
    unicode = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()) + 5, body.size() - 5));
    found = true;
  });
  if (found) return unicode;
  // Hosts whose names were in an OEM code page: MS-DOS (0), OS/2 HPFS (6),
  // Windows NTFS (11), VFAT (14).
  uint16_t host = version_made_by >> 8;
  bool oem_host = host == 0 || host == 6 || host == 11 || host == 14;
  // OEM hosts skip the validity test, as code page 437 text can happen to be valid UTF-8. Bytes C3
  // A9 become U+251C U+2310 for host 0 but stay U+00E9 for host 3.
  if (!oem_host && is_valid_utf8(raw)) return std::string(raw);
  return cp437_to_utf8(raw);
}

std::string decode_zip_entry_name(std::string_view raw) {
  // Testing validity first cannot hide a UTF-16 mark, since FF and FE never occur in valid UTF-8.
  if (is_valid_utf8(raw)) return std::string(raw);
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return base::utf8_lossy(raw.substr(3));
  if (raw.size() >= 2 && raw.substr(0, 2) == "\xFF\xFE") return utf16_to_utf8(raw.substr(2), false);
  if (raw.size() >= 2 && raw.substr(0, 2) == "\xFE\xFF") return utf16_to_utf8(raw.substr(2), true);
  std::string out;
  for (char ch : raw) {
    uint8_t c = uint8_t(ch);
    append_utf8(out, c >= 0x80 && c <= 0x9F ? kWindows1252High[c - 0x80] : c);
  }
  return out;
}

}  // namespace morvane::formats::zip
