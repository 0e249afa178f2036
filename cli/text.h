// Text forms the console program prints: durations and paths.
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

// The path as text, each invalid UTF-8 sequence replaced by U+FFFD.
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
