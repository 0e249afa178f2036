// Building self-extracting programs: [stub][ZIP payload][u64 stub length]
// ["MORVANE\0"]. The stub (sfx/) finds the payload through the trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "app/bridge/options.h"

namespace morvane::app {

struct SfxBuildResult {
  std::filesystem::path output_path;  // after the extension was forced to exe
  uint64_t file_count = 0;
  uint64_t total_uncompressed_size = 0;
  uint64_t archive_size = 0;
};

// The stub program carried in this build (cross-built for Windows).
std::span<const uint8_t> embedded_sfx_stub();

// "setup" and "setup.zip" become "setup.exe"; "Setup.EXE" stays.
std::filesystem::path force_exe_extension(const std::filesystem::path& path);

// Packs `options.files` into a ZIP payload behind `stub`. The program is
// written under a unique temporary name beside the output and renamed into
// place when complete, so a failure never leaves a partial program and never
// touches an existing file; the payload's scratch file is removed on every
// path. Neither the output nor the scratch file is ever read as an input.
// Throws std::runtime_error with the text the front end shows.
SfxBuildResult build_sfx_archive(const SfxOptions& options, std::span<const uint8_t> stub);

}  // namespace morvane::app
