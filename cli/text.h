// Text forms the console program prints: durations, paths and names.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvane::cli {

// A duration in the largest of s, ms, µs and ns whose value is at least 1.
// With `decimals`, exactly that many decimals rounded half up ("1.50s");
// without, every significant decimal down to the nanosecond ("12.345678ms").
std::string format_duration(std::chrono::nanoseconds d, std::optional<int> decimals = std::nullopt);

// Text from outside (an entry's name, a file's path, a message quoting
// one) made safe to print to a terminal, as `ls` shows names: every control
// character, C0, DEL and C1 alike, is written as a C-style escape ("\e",
// "\r", "\t", "\x7f", "\u009b"), and each byte of an invalid UTF-8
// sequence as "\xNN", so no name can move the cursor, rewrite a line or
// change the terminal's state. Valid printable UTF-8 is kept as it is. With
// `keep_newlines`, line breaks stay (for our own multi-line messages).
std::string terminal_text(std::string_view bytes, bool keep_newlines = false);

// The path as terminal_text shows it.
std::string display_path(const std::filesystem::path& p);
std::string lossy_utf8(std::string_view bytes);

// "{:.N}" of a double: N decimals, rounded to nearest.
std::string fixed(double v, int decimals);

// A monotonic stopwatch.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  std::chrono::nanoseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace morvane::cli
