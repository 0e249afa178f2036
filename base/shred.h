// Secure shredding: overwrite a file three times, rename it to a random
// name in its folder, delete it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.h"

namespace morvane::base {

inline constexpr size_t kShredBlock = 4096;

// One pass: overwrites the file's current length with `block` repeated,
// then flushes to the device. The file neither grows nor shrinks.
void shred_overwrite(const std::filesystem::path& path, std::span<const uint8_t, kShredBlock> block);

// Three passes (0x00, 0xFF, random), rename to a random name, delete. A
// symlink is removed itself; its target is never touched. Anything other
// than a regular file or a symlink is refused.
void shred_file(const std::filesystem::path& path);

// shred_file for the entry `name` of the open folder `dir`, so a walk that
// holds folder descriptors never resolves a path that a swapped link could
// redirect. `shown` names the file in messages.
void shred_file_at(int dir, const std::string& name, const std::filesystem::path& shown);

IoError shred_target_error(const IoError& deletion, const IoError& rename);
IoError shred_temp_error(const std::filesystem::path& new_path, const IoError& deletion);

}  // namespace morvane::base
