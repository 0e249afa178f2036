// Dragging files and archive entries out of the window.
//
// Archive entries are extracted first into one private scratch folder of
// this process (created with mkdtemp, mode 0700, under the temporary
// folder). Each archive drag empties it before extracting, and it is removed
// with everything in it when the program ends, so no extracted (possibly
// decrypted) file outlives the program.
#pragma once

#include <atomic>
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
// answers what to drag: the extracted items that the entries name, or, when
// none of them can be found, the folder's top-level items. An empty
// `entries` answers nothing and leaves the folder alone.
using ExtractFn = std::function<void(const std::string& archive, const std::string& out_dir,
                                     const std::optional<std::string>& password, std::span<const std::string> entries,
                                     const std::atomic<bool>& cancel)>;
std::vector<std::string> prepare_archive_drag(const std::filesystem::path& folder, const std::string& archive,
                                              std::span<const std::string> entries,
                                              const std::optional<std::string>& password, std::atomic<bool>& cancel,
                                              const ExtractFn& extract);

}  // namespace morvane::app
