// Turning archive entry names into safe relative paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace morvane::base {

// Returns a relative path of one or more components that stays below any
// extraction folder, or nothing when the name must be skipped. The name is
// UTF-8 text as decoded by the caller. Absolute paths, drive letters and
// parent references are neutralised, characters Windows forbids in names
// become '_', and reserved device names get a leading '_', so a vault
// extracts to the same names on every platform. Never fails otherwise.
std::optional<std::filesystem::path> sanitize_entry_path(std::string_view name);

// The one folder name made from an outside name (an archive's stem): a
// single component cleaned as an entry name is, so "..", "." or "a\\b"
// never reach another folder. A stem that cleans to nothing gets
// "_extracted" after it, which always leaves a name.
std::filesystem::path derived_folder_name(std::string_view stem);

}  // namespace morvane::base
