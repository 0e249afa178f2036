// Lists, verifies and extracts one archive as the window program does, and
// writes each answer ("ok" or its error text) and this program's peak
// memory to a report. The tests of crafted disk images run it as a program
// of its own, so the peak memory it reports is the reader's alone.
//
//   morvane-image-replay <archive> <output folder> <report>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

#include "app/bridge/progress.h"
#include "app/operations/extraction.h"
#include "app/operations/inspect.h"
#include "app/testing/dispatch_harness.h"

int main(int argc, char** argv) {
  using namespace morvane::app;
  if (argc != 4) {
    std::fprintf(stderr, "usage: morvane-image-replay <archive> <output folder> <report>\n");
    return 2;
  }
  const std::string image = argv[1];
  testing::Harness harness;
  std::string out;
  try {
    list_archive_entries(image, std::nullopt);
    out += "ok";
  } catch (const std::exception& e) {
    out += e.what();
  }
  const VerifyResult v = verify_archive_at(image, std::nullopt);
  out += " | " + (v.valid ? std::string("ok") : *v.error);
  try {
    const std::atomic<bool> never{false};
    run_extraction(harness.host, image, argv[2], {}, never);
    out += " | ok";
  } catch (const std::exception& e) {
    out += std::string(" | ") + e.what();
  }
  // This program's own peak: the rusage a parent sees would count the
  // pages it shared before the exec.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) out += "\n" + std::to_string(std::stoull(line.substr(6)) * 1024);
  std::ofstream(argv[3], std::ios::binary) << out;
  return 0;
}
