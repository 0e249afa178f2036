// What a command that writes a named output does when something is already
// under that name. The window asks the person first and says "replace" in
// the request; without it nothing is written over, so no road writes over a
// file unasked.
#pragma once

#include <cstdint>
#include <filesystem>

namespace morvane::app {

enum class OutputShape : uint8_t {
  File,           // one file
  FileOrVolumes,  // one file, or numbered volumes beside it once it is split
  Volumes,        // numbered volumes only; `volumes` of them will be written
};

// Throws base::KindedError (OutputExists) naming the first name taken,
// unless `replace`. With `replace`, an earlier set of volumes goes before
// anything is written, so none of it is left for a join to append; a whole
// file is left for the new one to take its place when complete.
void claim_output(const std::filesystem::path& output, OutputShape shape, bool replace, uint64_t volumes = 0);

}  // namespace morvane::app
