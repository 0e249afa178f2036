#include "cli/text.h"

#include <cstdio>

#include "base/utf8.h"

namespace morvane::cli {

std::string format_duration(std::chrono::nanoseconds d, std::optional<int> decimals) {
  const uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  uint64_t whole, frac;
  int digits;
  const char* unit;
  if (ns >= 1000000000) {
    whole = ns / 1000000000, frac = ns % 1000000000, digits = 9, unit = "s";
  } else if (ns >= 1000000) {
    whole = ns / 1000000, frac = ns % 1000000, digits = 6, unit = "ms";
  } else if (ns >= 1000) {
    whole = ns / 1000, frac = ns % 1000, digits = 3, unit = "\u00b5s";
  } else {
    whole = ns, frac = 0, digits = 0, unit = "ns";
  }

  std::string frac_text;
  if (decimals) {
    int n = *decimals;
    if (n >= digits) {
      frac_text = digits ? std::to_string(frac) : "";
      frac_text.insert(0, static_cast<size_t>(digits) - frac_text.size(), '0');
      frac_text.append(static_cast<size_t>(n - digits), '0');
    } else {
      uint64_t div = 1;
      for (int i = 0; i < digits - n; ++i) div *= 10;
      uint64_t q = frac / div, r = frac % div;
      if (r * 2 >= div) ++q;
      uint64_t limit = 1;
      for (int i = 0; i < n; ++i) limit *= 10;
      if (q >= limit) ++whole, q = 0;
      if (n > 0) {
        frac_text = std::to_string(q);
        frac_text.insert(0, static_cast<size_t>(n) - frac_text.size(), '0');
      }
    }
  } else if (frac) {
    frac_text = std::to_string(frac);
    frac_text.insert(0, static_cast<size_t>(digits) - frac_text.size(), '0');
    while (!frac_text.empty() && frac_text.back() == '0') frac_text.pop_back();
  }
  std::string out = std::to_string(whole);
  if (!frac_text.empty()) out += "." + frac_text;
  return out + unit;
}

std::string lossy_utf8(std::string_view s) { return base::utf8_lossy(s); }

std::string display_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace morvane::cli
