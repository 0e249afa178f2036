/*
 * Trims an address, checks its scheme and then its characters, and returns the trimmed text or
 * throws with the message to show. The work is done on code points, so white space and controls of
 * several bytes are recognised whole.
 */
#include "app/commands/browser_url.h"

#include <stdexcept>
#include <vector>

#include "formats/unicode.h"

namespace morvane::app {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_refused(char32_t c) {
  switch (c) {
    case U' ':
    case U'"':
    case U'&':
    case U'\'':
    case U'<':
    case U'>':
    case U'^':
    case U'`':
    case U'|':
      return true;
    default:
      // Controls, DEL and the C1 controls; U+FFFD stands for bytes that were
      // not UTF-8, which no address holds.
      return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == formats::kReplacementChar;
  }
}

}  // namespace

std::string checked_browser_url(std::string_view url) {
  // Malformed bytes become U+FFFD here, which is_refused then turns down.
  const std::u32string chars = formats::utf8_to_utf32(url);
  size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  std::string trimmed;
  for (size_t i = begin; i < end; ++i) formats::append_utf8(trimmed, chars[i]);

  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://") && !trimmed.starts_with("mailto:")) {
    throw std::invalid_argument("Invalid URL protocol. Only http and https are allowed.");
  }
  for (size_t i = begin; i < end; ++i) {
    if (is_refused(chars[i])) throw std::invalid_argument("URL contains invalid or dangerous characters.");
  }
  return trimmed;
}

}  // namespace morvane::app
