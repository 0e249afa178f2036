#include "app/platform/shell_integration.h"

#include <exception>

#include "app/platform/freedesktop_registration.h"

namespace morvane::app {

void register_shell_integration(std::string icon_ico) {
  // Runs detached: nothing may escape it, and it holds only what it owns.
  try {
    auto options = FreedesktopRegistration::for_current_user();
    options.icon_ico = std::move(icon_ico);
    FreedesktopRegistration(std::move(options)).register_at_startup();
  } catch (...) {
  }
}

}  // namespace morvane::app
