// One-time registration of the program with the desktop (file associations,
// "Extract Here" and similar entries). Runs on a detached thread at start-up
// and reports nothing.
#pragma once

#include <string>

namespace morvane::app {

// `icon_ico` is the application icon as an ICO file of PNG images.
void register_shell_integration(std::string icon_ico);

}  // namespace morvane::app
