// Extracts an archive through the window program's extraction engine, for
// bench/extract-vs-tools to time against the standard tools.
// Usage: morvane_extraction_bench ARCHIVE OUTPUT_FOLDER
#include <cstdio>
#include <exception>

#include "app/operations/extraction.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const auto r = morvane::app::dispatch_extract(argv[1], argv[2], {});
    std::printf("%llu files\n", static_cast<unsigned long long>(r.succeeded));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
