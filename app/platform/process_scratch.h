// A private folder of this process for extracted entries (dragged out,
// previewed): created on first use with mkdtemp (mode 0700) under the
// temporary folder, and removed with everything in it when the program ends,
// so no extracted, possibly decrypted, file outlives the program.
//
// A program that is killed runs no exit handler, so the folder also holds a
// lock (flock on the folder itself) for as long as the process lives: the
// next start removes every such folder of this user that nobody holds.
// Temporaries that an edit writes beside an archive are found the same way,
// through a locked record each in the user's state folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/scratch.h"

namespace morvane::app {

inline constexpr std::string_view kPreviewFolderPrefix = "morvane_preview_";
inline constexpr std::string_view kDragFolderPrefix = "morvane_drag_";

class ProcessScratchFolder {
 public:
  // Folders are named "<prefix>XXXXXX". Objects live for the whole program
  // (the exit handler reaches them): make them with new and never delete.
  explicit ProcessScratchFolder(std::string_view prefix) : prefix_(prefix) {}
  ProcessScratchFolder(const ProcessScratchFolder&) = delete;
  ProcessScratchFolder& operator=(const ProcessScratchFolder&) = delete;

  // Throws the system's text when the folder cannot be created.
  std::filesystem::path path();
  // Removes the folder now; the next path() makes a new one.
  void remove();

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::optional<base::ScratchFolder> folder_;
  std::once_flag registered_;
};

// Keeps a record of a file that only an unfinished write leaves behind (a
// temporary beside an archive being edited) while the object lives, so the
// next start can remove the file if this process dies first. Never throws:
// without a record the file is merely not cleaned up after a crash.
class PendingTemporary {
 public:
  explicit PendingTemporary(const std::filesystem::path& temp);
  ~PendingTemporary();
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;

 private:
  std::filesystem::path record_;
  int fd_ = -1;
};

// Where the records live: $XDG_STATE_HOME/morvane/pending, or
// ~/.local/state/morvane/pending.
std::filesystem::path pending_records_folder();

// What an earlier run of this user left: its private folders under
// `temp_dir` that no live process holds (and that are at least
// `settle_seconds` old, so a folder being made right now is never taken),
// and the temporaries of its unfinished edits recorded in `records`.
// Removes them and answers how many there were. Never throws.
size_t remove_stale_leftovers(const std::filesystem::path& temp_dir, const std::filesystem::path& records,
                              long settle_seconds = 60);
// The same for the system's temporary folder and the user's records: the
// start of the window program calls it.
size_t remove_stale_leftovers();

}  // namespace morvane::app
