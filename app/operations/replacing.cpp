/*
 * Checks an output's name for anything already there, then either refuses it or clears away an
 * earlier set of volumes before writing starts.
 */
#include "app/operations/replacing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error.h"
#include "base/volumes.h"

namespace morvane::app {

namespace fs = std::filesystem;

void claim_output(const fs::path& output, OutputShape shape, bool replace, uint64_t volumes) {
  std::vector<fs::path> taken;
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as taken.
  if (shape != OutputShape::Volumes && ::lstat(output.c_str(), &st) == 0) taken.push_back(output);
  std::vector<fs::path> old_set;
  if (shape != OutputShape::File) old_set = base::existing_volumes(output, volumes);
  taken.insert(taken.end(), old_set.begin(), old_set.end());
  if (taken.empty()) return;
  if (!replace) throw base::KindedError(base::ErrorKind::OutputExists, {taken.front().string()});
  for (const fs::path& vol : old_set) {
    // A volume that vanished after the listing is already gone, so ENOENT passes.
    if (::unlink(vol.c_str()) != 0 && errno != ENOENT) base::throw_errno("Failed to remove old volume " + vol.string());
  }
}

}  // namespace morvane::app
