// One-time registration of the program with the desktop (file associations,
// "Extract Here" and similar entries). Runs on a detached thread at start-up
// and reports nothing.
#pragma once

namespace morvane::app {

void register_shell_integration();

}  // namespace morvane::app
