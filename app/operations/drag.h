// Dragging files and archive entries out of the window.
//
// Archive entries are extracted first into one private scratch folder of
// this process (created with mkdtemp, mode 0700, under the temporary
// folder). Each archive drag empties it before extracting, and it is removed
// with everything in it when the program ends, so no extracted (possibly
// decrypted) file outlives the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::app {

// The paths that name an existing file or folder, in order.
std::vector<std::string> existing_paths(std::span<const std::string> paths);

// The folder of this process's archive drags, created on first use; its
// removal is registered for the end of the program. Throws the system's
// text when it cannot be created.
std::filesystem::path drag_scratch_folder();

// Removes the scratch folder now (the end of the program calls it too).
void remove_drag_scratch_folder();

// Extracts `entries` of the archive into a fresh, empty `folder` and
// answers what to drag: each entry's item where it was written (under
// another name when its own was refused or taken by another entry), or,
// when none of them can be found, the folder's top-level items. An empty
// `entries` answers nothing and leaves the folder alone. Fails before
// writing anything when the entries' sizes, where the archive can be
// listed, do not fit in what `free_space` tells is left for the folder.
// `extract` answers the entries it wrote under another name, as
// "{name} -> {rel}".
using ExtractFn = std::function<std::vector<std::string>(
    const std::string& archive, const std::string& out_dir, const std::optional<std::string>& password,
    std::span<const std::string> entries, const std::atomic<bool>& cancel)>;
using SpaceFn = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
std::vector<std::string> prepare_archive_drag(const std::filesystem::path& folder, const std::string& archive,
                                              std::span<const std::string> entries,
                                              const std::optional<std::string>& password,
                                              const std::atomic<bool>& cancel, const ExtractFn& extract,
                                              const SpaceFn& free_space);

}  // namespace morvane::app
