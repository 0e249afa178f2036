// Temporary files that an interrupt (Ctrl-C, SIGTERM, SIGHUP) must not leave
// behind. The handler only unlinks the registered paths, then lets the
// signal end the process as it would have.
#pragma once

#include <filesystem>

namespace morvane::cli {

class TempGuard {
 public:
  TempGuard() = default;
  explicit TempGuard(const std::filesystem::path& temp);
  ~TempGuard() { release(); }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  // The path is no longer removed on interrupt (committed or already gone).
  void release() noexcept;

 private:
  int slot_ = -1;
};

}  // namespace morvane::cli
