// A private folder of this process for extracted entries (dragged out,
// previewed): created on first use with mkdtemp (mode 0700) under the
// temporary folder, and removed with everything in it when the program ends,
// so no extracted, possibly decrypted, file outlives the program.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace morvane::app {

class ProcessScratchFolder {
 public:
  // Folders are named "<prefix>XXXXXX". Objects live for the whole program
  // (the exit handler reaches them): make them with new and never delete.
  explicit ProcessScratchFolder(std::string prefix) : prefix_(std::move(prefix)) {}
  ProcessScratchFolder(const ProcessScratchFolder&) = delete;
  ProcessScratchFolder& operator=(const ProcessScratchFolder&) = delete;

  // Throws the system's text when the folder cannot be created.
  std::filesystem::path path();
  // Removes the folder now; the next path() makes a new one.
  void remove();

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  std::once_flag registered_;
};

}  // namespace morvane::app
