// Salvaging a damaged vault into a new one: every file that still reads
// (rebuilt from parity where the vault carries it) is written to
// "<stem>_repaired.mrvn" beside the source; the rest are reported by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::app {

struct RepairResult {
  bool success = false;  // at least one file recovered
  std::string original_path;
  std::string repaired_path;
  uint64_t total_files = 0;
  uint64_t recovered_files = 0;
  std::vector<std::string> damaged_files;  // "{path} ({error})", in index order
  std::string message;
};

// "<stem>_repaired.mrvn" in the archive's folder.
std::filesystem::path repaired_path_for(const std::filesystem::path& archive);

// The source is only read. The repaired vault is written under a unique
// temporary name and takes its name only when complete, so a failed repair
// leaves no file and never costs an existing one. Its parity level is the
// source's; without parity in the source it has none.
RepairResult repair_vault(const std::string& archive, const std::filesystem::path& repaired,
                          const std::optional<std::string>& password);

}  // namespace morvane::app
