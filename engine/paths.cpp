/*
 * Turns an entry name into a relative path for extraction. The name is split at slashes of either
 * kind, and each component is trimmed, cleaned and appended on its own. Components left empty
 * vanish, so a leading slash or ".." cannot lead out of the output folder: "/../a/b." gives "a/b".
 * Different names can give the same path, so uniqueness is up to the caller.
 */
#include "engine/paths.h"

#include <array>
#include <string>
#include <vector>

namespace morvane::vault {

namespace {

// Length in bytes of the Unicode White_Space character starting at s[i], or 0.
size_t whitespace_len(std::string_view s, size_t i) {
  // Past the end this yields 0, which matches no pattern below, so a character cut short counts as
  // no whitespace.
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
  // Tries each possible length backwards; only a start whose character ends exactly at `end`
  // counts.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (whitespace_len(s, end - len) == len) return len;
  }
  return 0;
}

bool is_reserved_device_name(std::string_view stem) {
  std::string up(stem);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto r : kPlain)
    if (up == r) return true;
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9') return true;
  return false;
}

}  // namespace

// The result is a view into `s` and lives no longer than its storage.
std::string_view trim_whitespace(std::string_view s) {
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

std::optional<std::filesystem::path> sanitize_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string unified(name);
  for (char& c : unified)
    if (c == '\\') c = '/';

  std::filesystem::path out;
  bool any = false;
  std::string_view rest = unified;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view comp = trim_whitespace(rest.substr(0, slash));
    while (!comp.empty() && comp.back() == '.') comp.remove_suffix(1);
    if (!comp.empty()) {
      std::string clean(comp);
      for (char& c : clean) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where
        // char is signed.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
      }
      // The stem ends at the first dot, so "nul.tar.gz" is caught too and becomes "_nul.tar.gz".
      std::string_view stem = std::string_view(clean).substr(0, clean.find('.'));
      if (is_reserved_device_name(stem)) clean.insert(clean.begin(), '_');
      out /= clean;
      any = true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Names such as "", "/" or "../.." leave no component.
  if (!any) return std::nullopt;
  return out;
}

}  // namespace morvane::vault
