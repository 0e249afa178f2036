// The option records of the commands, as plain values: the operations take
// them as they are, and args.h decodes them from a call's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::app {

struct CompressionOptions {
  std::string codec;
  std::string level;
  bool dedup = false;
  std::optional<std::string> password;
  std::optional<std::string> ecc_level;
  std::optional<uint64_t> split_size;
  std::optional<bool> respect_gitignore;
};

struct ExtractionOptions {
  std::optional<std::string> password;
  std::optional<bool> smart_unpack;
  std::optional<std::vector<std::string>> selected_files;
  // What becomes of files already there: "ask" (unset), "replace", "skip",
  // "keep_both".
  std::optional<std::string> overwrite;
};

struct SecureDeleteOptions {
  bool secure = false;
};

struct SplitOptions {
  uint64_t max_bytes = 0;
};

struct SfxOptions {
  std::vector<std::string> files;
  std::string output_path;
  std::optional<uint32_t> compression_level;
};

}  // namespace morvane::app
