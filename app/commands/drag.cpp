/*
 * Prepares the list of paths that a drag out of the window offers. For archive entries,
 * prepare_archive_drag recreates the given folder, lets the supplied function extract into it and
 * maps entry names to the files found there. The process-wide scratch folder is managed separately
 * through drag_scratch.
 */
#include "app/commands/drag.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "app/commands/launch.h"
#include "app/commands/process_scratch.h"
#include "engine/io.h"
#include "engine/paths.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;

// Allocated once and not deleted, so the object can still be used while static objects are being
// destroyed at exit.
ProcessScratchFolder& drag_scratch() {
  static auto* folder = new ProcessScratchFolder("morvane_drag_");
  return *folder;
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
                                              const std::optional<std::string>& password, std::atomic<bool>& cancel,
                                              const ExtractFn& extract) {
  if (entries.empty()) return {};
  std::error_code ec;
  fs::remove_all(folder, ec);
  // The error of remove_all is ignored because leftovers make this mkdir fail with EEXIST.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int err = errno;
    throw std::runtime_error(std::system_category().message(err) + " (os error " + std::to_string(err) + ")");
  }
  cancel.store(false, std::memory_order_relaxed);
  extract(archive, folder.string(), password, entries, cancel);

  std::vector<std::string> list;
  for (const auto& name : entries) {
    const auto safe = vault::sanitize_entry_path(name);
    if (!safe) continue;
    const fs::path p = folder / *safe;
    // Skips entries that were not extracted, and lists a path once when two names sanitize to the
    // same one.
    if (path_exists(p.string()) && std::find(list.begin(), list.end(), p.string()) == list.end())
      list.push_back(p.string());
  }
  if (list.empty()) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      list.push_back(it->path().string());
    // Directory iteration has no defined order; sorting makes the fallback list repeatable.
    std::sort(list.begin(), list.end());
  }
  return list;
}

}  // namespace morvane::app
