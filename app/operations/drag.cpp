/*
 * Extracts chosen archive entries into a folder the caller names and answers the paths that now
 * exist there, ready to be dragged. The folder is emptied and recreated, room is checked, the
 * entries are extracted, and each requested name is matched to the path it was written under. A
 * run with entries wipes that folder first, so paths answered earlier for the same folder no
 * longer hold.
 */
#include "app/operations/drag.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "app/operations/extraction.h"
#include "app/operations/launch.h"
#include "app/platform/files.h"
#include "app/platform/process_scratch.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;

// Allocated once and never deleted, so no destructor runs at exit; the folder goes when
// remove_drag_scratch_folder is called.
ProcessScratchFolder& drag_scratch() {
  static auto* folder = new ProcessScratchFolder(kDragFolderPrefix);
  return *folder;
}

// An entry's name as the extraction reports it: '\\' read as '/', no
// trailing '/', invalid UTF-8 shown as U+FFFD.
std::string selection_key(std::string_view name) {
  std::string key = base::utf8_lossy(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

std::vector<std::string> existing_paths(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (path_exists(p)) out.push_back(p);
  return out;
}

void remove_drag_scratch_folder() { drag_scratch().remove(); }

fs::path drag_scratch_folder() { return drag_scratch().path(); }

std::vector<std::string> prepare_archive_drag(const fs::path& folder, const std::string& archive,
                                              std::span<const std::string> entries,
                                              const std::optional<std::string>& password,
                                              const std::atomic<bool>& cancel, const ExtractFn& extract,
                                              const SpaceFn& free_space) {
  if (entries.empty()) return {};
  std::error_code ec;
  // A failure here is not reported by itself, since ec is not read before the folder is made.
  fs::remove_all(folder, ec);
  if (const int err = platform::make_private_folder(folder); err != 0) {
    throw std::runtime_error(std::system_category().message(err) + " (os error " + std::to_string(err) + ")");
  }
  require_room_for_entries(archive, password, entries, folder, free_space, &cancel);
  const std::vector<std::string> renamed = extract(archive, folder.string(), password, entries, cancel);

  // Where each entry went: its own name cleaned, unless the plan gave it
  // another. The written name holds no '>', so the last " -> " splits.
  std::map<std::string, std::string, std::less<>> moved;
  // For "a -> b", cut is 1 and cut + 4 skips the separator, leaving "b". Lines without it are
  // ignored, and the first line for a key wins.
  for (const auto& line : renamed)
    if (const size_t cut = line.rfind(" -> "); cut != std::string::npos)
      moved.emplace(selection_key(line.substr(0, cut)), line.substr(cut + 4));
  std::vector<std::string> list;
  for (const auto& name : entries) {
    std::optional<fs::path> safe;
    if (auto it = moved.find(selection_key(name)); it != moved.end())
      safe = fs::path(it->second);
    else
      safe = base::sanitize_entry_path(name);
    if (!safe) continue;
    const fs::path p = folder / *safe;
    // Entries that resolve to the same path are listed once, in the order requested.
    if (path_exists(p.string()) && std::find(list.begin(), list.end(), p.string()) == list.end())
      list.push_back(p.string());
  }
  // When no name matched, whatever lies at the folder's top level is offered instead, sorted
  // because directory iteration has no fixed order.
  if (list.empty()) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      list.push_back(it->path().string());
    std::sort(list.begin(), list.end());
  }
  return list;
}

}  // namespace morvane::app
