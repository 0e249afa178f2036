// morvane-ui: the window program.
#include <cstdlib>

#include "app/shell/app_main.h"

int main() {
  const int status = morvane::app::app_main(morvane::app::FRONTEND_ASSETS);
  // Detached work (registration, notifications, a command still running)
  // ends with the process.
  std::exit(status);
}
