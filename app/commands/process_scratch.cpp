/*
 * Creates a private temporary folder when its path is first asked for and deletes it on request or
 * at exit. Once its folder exists, an object enters itself in a shared list, and the first entry
 * installs the exit handler that walks that list.
 */
#include "app/commands/process_scratch.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/io.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

std::mutex g_all_mutex;
// Plain pointers, never destroyed: the exit handler must still reach them
// whatever the order in which statics go.
std::vector<ProcessScratchFolder*>* g_all = nullptr;

void remove_all_at_exit() {
  std::lock_guard lock(g_all_mutex);
  if (g_all)
    for (ProcessScratchFolder* f : *g_all) f->remove();
}

void register_for_exit(ProcessScratchFolder* folder) {
  std::lock_guard lock(g_all_mutex);
  if (!g_all) {
    g_all = new std::vector<ProcessScratchFolder*>();
    std::atexit(remove_all_at_exit);
  }
  g_all->push_back(folder);
}

}  // namespace

fs::path ProcessScratchFolder::path() {
  std::lock_guard lock(mutex_);
  if (!path_) {
    try {
      path_ = vault::make_private_temp_dir(prefix_);
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
    // Once per object: a folder made again after remove() must not enter the list twice.
    std::call_once(registered_, [this] { register_for_exit(this); });
  }
  return *path_;
}

void ProcessScratchFolder::remove() {
  std::lock_guard lock(mutex_);
  if (!path_) return;
  std::error_code ec;
  // The error_code form reports file system errors without throwing; an exception leaving an exit
  // handler would terminate the program.
  fs::remove_all(*path_, ec);
  path_.reset();
}

}  // namespace morvane::app
