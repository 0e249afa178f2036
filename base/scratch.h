// Private scratch folders that a killed run cannot leave behind for good.
//
// A folder is made with mkdtemp (mode 0700) and holds a lock (flock on the
// folder itself) for as long as its owner lives; it is removed with
// everything in it when the owner lets it go. A process that is killed runs
// no clean-up, so each program's start (and an operation about to make a
// folder of the same kind in the same place) sweeps the folders of this
// user that carry a known prefix, that nobody holds and that are old
// enough not to be one being made right now. Nothing else is ever removed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string_view>

namespace morvane::base {

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path system_temp_folder();

class ScratchFolder {
 public:
  // Makes "<parent>/<prefix>XXXXXX"; throws the engine's I/O error.
  ScratchFolder(const std::filesystem::path& parent, std::string_view prefix);
  ~ScratchFolder() { remove(); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder and everything in it now; never throws.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Opens `path` (never through a link) with `flags` and takes its lock when
// it is this user's and no live process holds it; -1 otherwise. `st`
// receives what was opened.
int lock_if_abandoned(const std::filesystem::path& path, int flags, struct stat& st);

// Removes the folders directly in `parent` whose names are a prefix of
// `prefixes` followed by mkdtemp's six characters, that are this user's,
// that nobody holds and that are at least `settle_seconds` old. Answers
// how many it removed; never throws.
size_t remove_abandoned_scratch(const std::filesystem::path& parent, std::span<const std::string_view> prefixes,
                                long settle_seconds = 60);

}  // namespace morvane::base
