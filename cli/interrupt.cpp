#include "cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

namespace morvane::cli {

namespace {

constexpr int kSlots = 16;
constexpr size_t kMaxPath = 4096;

struct Slot {
  std::atomic<bool> used{false};
  char path[kMaxPath] = {};
};

// Constant-initialized, so the 64 KiB stay untouched zero pages until a
// command writes a temporary (a dynamic initializer would touch every page
// at each start).
constinit Slot g_slots[kSlots];
std::once_flag g_installed;

extern "C" void remove_temps_and_reraise(int sig) {
  for (auto& s : g_slots) {
    if (s.used.load()) ::unlink(s.path);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

TempGuard::TempGuard(const std::filesystem::path& temp) {
  const std::string abs = std::filesystem::absolute(temp).string();
  if (abs.size() >= kMaxPath) return;
  std::call_once(g_installed, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, remove_temps_and_reraise);
  });
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used.load()) continue;
    std::memcpy(g_slots[i].path, abs.c_str(), abs.size() + 1);
    g_slots[i].used.store(true);
    slot_ = i;
    return;
  }
}

void TempGuard::release() noexcept {
  if (slot_ >= 0) g_slots[slot_].used.store(false);
  slot_ = -1;
}

}  // namespace morvane::cli
