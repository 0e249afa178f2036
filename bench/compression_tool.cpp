// Compresses files and folders through the window program's compression
// engine, for bench/compress-vs-tools to time against the standard tools.
// Usage: morvane_compression_bench OUTPUT INPUT...
// The output's name selects the format (x.zip, x.7z, x.tar.zst, x.mrvn).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/commands/compression.h"
#include "bench/no_desktop.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT INPUT...\n", argv[0]);
    return 2;
  }
  try {
    morvane::bench::NoDesktop host;
    const std::vector<std::string> inputs(argv + 2, argv + argc);
    const std::string written = morvane::app::run_compression(host, inputs, argv[1], {});
    std::printf("%s\n", written.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
