// Compresses files and folders through the window program's compression
// engine, for bench/compress-vs-tools to time against the standard tools.
// Usage: morvane_compression_bench [--level=fast|balanced|maximum] OUTPUT INPUT...
// The output's name selects the format (x.zip, x.7z, x.tar.zst, x.mrvn); the
// level, a vault's, comes with the codec the compress dialog sends for it.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/operations/compression.h"
#include "bench/no_desktop.h"

int main(int argc, char** argv) {
  morvane::app::CompressionOptions options;
  options.dedup = true;  // as the compress dialog sends
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]).starts_with("--level=")) {
    options.level = std::string(argv[1] + 8);
    options.codec = options.level == "fast" ? "lz4" : options.level == "maximum" ? "lzma2" : "zstd";
    ++first;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--level=fast|balanced|maximum] OUTPUT INPUT...\n", argv[0]);
    return 2;
  }
  try {
    morvane::bench::NoDesktop host;
    const std::vector<std::string> inputs(argv + first + 1, argv + argc);
    const std::string written = morvane::app::run_compression(host, inputs, argv[first], options);
    std::printf("%s\n", written.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
