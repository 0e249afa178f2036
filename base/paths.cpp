#include "base/paths.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <array>
#include <string>
#include <vector>

namespace morvane::base {

namespace {

// Windows takes a name for a device when its stem, with the spaces before
// the first dot dropped ("CON .txt"), is a device name in any ASCII case;
// the COM and LPT ports also count with a superscript digit.
bool is_reserved_device_name(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up(stem);
  for (char& c : up) c = ascii_upper(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto r : kPlain)
    if (up == r) return true;
  if (!up.starts_with("COM") && !up.starts_with("LPT")) return false;
  const std::string_view port = std::string_view(up).substr(3);
  if (port.size() == 1) return port[0] >= '1' && port[0] <= '9';
  // U+00B9, U+00B2, U+00B3 in UTF-8.
  return port == "\xC2\xB9" || port == "\xC2\xB2" || port == "\xC2\xB3";
}

}  // namespace

std::optional<std::filesystem::path> sanitize_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string unified(name);
  for (char& c : unified)
    if (c == '\\') c = '/';

  // Joined as text and made a path once: a path appended to level by level
  // is taken apart again at each level.
  std::string out;
  bool any = false;
  std::string_view rest = unified;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view comp = trim_white_space(rest.substr(0, slash));
    while (!comp.empty() && comp.back() == '.') comp.remove_suffix(1);
    if (!comp.empty()) {
      std::string clean(comp);
      for (char& c : clean) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
      }
      std::string_view stem = std::string_view(clean).substr(0, clean.find('.'));
      if (is_reserved_device_name(stem)) clean.insert(clean.begin(), '_');
      if (any) out += char(std::filesystem::path::preferred_separator);
      out += clean;
      any = true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!any) return std::nullopt;
  // Through char8_t, so a Windows build reads the name as UTF-8 rather than
  // in the ANSI code page.
  return std::filesystem::path(std::u8string(out.begin(), out.end()));
}

std::filesystem::path derived_folder_name(std::string_view stem) {
  // A separator inside a file's name is a character of it, not a step.
  std::string one(stem);
  for (char& c : one)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (auto clean = sanitize_entry_path(one)) return *clean;
  return *sanitize_entry_path(one + "_extracted");
}

}  // namespace morvane::base
