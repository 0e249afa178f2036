// Start-up of the window program.
#pragma once

#include "app/assets/asset_table.h"
#include "app/shell/gtk_shell.h"

namespace morvane::app {

// Builds the application context on a thread with an 8 MiB stack, creates
// the shell with `setup_app` as its setup hook and runs it. Returns the
// process's exit status: 0 when the window closed or close_app ended the
// program, 101 when start-up failed (the reason goes to standard error).
// `probe`, for tests only, runs once the first page has loaded.
// `args` are the process's arguments after the program path.
int app_main(const AssetTable& assets, std::vector<std::string> args, std::function<void(GtkShell&)> probe = {});

// Centres the window "main" (when there is one) and starts the desktop
// registration on a detached thread.
void setup_app(GtkShell& shell);

}  // namespace morvane::app
