/*
 * Builds the strings the console prints for durations, decimal numbers and outside text.
 * format_duration stays in integer arithmetic, splitting the value into a whole part and a
 * fraction of known width before rounding or trimming. terminal_text walks its input one UTF-8
 * sequence at a time, copying printable sequences and writing the others as escapes through
 * c_escape and append_hex; display_path applies it to a path's native bytes.
 */
#include "cli/text.h"

#include <cstdio>

#include "base/utf8.h"

namespace morvane::cli {

std::string format_duration(std::chrono::nanoseconds d, std::optional<int> decimals) {
  const uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  uint64_t whole, frac;
  int digits;
  const char* unit;
  // digits is the full width of frac in the chosen unit: 1050000 ns gives whole 1, frac 50000,
  // digits 6.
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
    // Decimals beyond what the unit resolves are filled with zeros: 5 ns with two decimals becomes
    // "5.00ns".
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
      // Rounding can carry: 1.999 s with two decimals gives q 99, rounded up to 100, which reaches
      // limit and becomes "2.00s". The unit is not chosen again, so 999999 ns prints as
      // "1000.00µs".
      if (q >= limit) ++whole, q = 0;
      if (n > 0) {
        frac_text = std::to_string(q);
        frac_text.insert(0, static_cast<size_t>(n) - frac_text.size(), '0');
      }
    }
  } else if (frac) {
    frac_text = std::to_string(frac);
    // Leading zeros go in before trailing ones are cut: 50000 of six digits becomes "050000", then
    // "05".
    frac_text.insert(0, static_cast<size_t>(digits) - frac_text.size(), '0');
    while (!frac_text.empty() && frac_text.back() == '0') frac_text.pop_back();
  }
  std::string out = std::to_string(whole);
  if (!frac_text.empty()) out += "." + frac_text;
  return out + unit;
}

std::string lossy_utf8(std::string_view s) { return base::utf8_lossy(s); }

namespace {

void append_hex(std::string& out, const char* lead, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += lead;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// The short C form of a C0 control, or nothing.
char c_escape(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case 0x1B:
      return 'e';
    default:
      return 0;
  }
}

}  // namespace

std::string terminal_text(std::string_view s, bool keep_newlines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int len = base::utf8_sequence_length(s, i);
    // A negative len is the byte count of an ill-formed sequence, negated. Testing it first keeps
    // the later branches, which read s[i + 1] or copy len bytes, on well-formed input.
    if (len < 0) {
      // Each byte of the ill-formed sequence, so what the name holds stays
      // visible where a replacement character would hide it.
      for (int k = 0; k < -len; ++k) append_hex(out, "\\x", static_cast<unsigned char>(s[i + size_t(k)]), 2);
      i += size_t(-len);
    } else if (c < 0x20 || c == 0x7F) {
      if (c == '\n' && keep_newlines) {
        out.push_back('\n');
      } else if (const char e = c_escape(c)) {
        out.push_back('\\');
        out.push_back(e);
      } else {
        append_hex(out, "\\x", c, 2);
      }
      i += 1;
    } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080 to U+009F: C1 controls, which a terminal may act on (U+009B
      // opens a control sequence as ESC [ does).
      append_hex(out, "\\u", static_cast<unsigned char>(s[i + 1]), 4);
      i += 2;
    } else {
      out.append(s.substr(i, size_t(len)));
      i += size_t(len);
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& p) { return terminal_text(p.native()); }

std::string fixed(double v, int decimals) {
  // snprintf stops at the buffer's size, so a longer result is cut to 63 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace morvane::cli
