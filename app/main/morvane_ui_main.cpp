// morvane-ui: the window program.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/app_main.h"

int main(int argc, char** argv) {
  const int status =
      morvane::app::app_main(morvane::app::FRONTEND_ASSETS, std::vector<std::string>(argv + (argc > 0), argv + argc));
  // Detached work (registration, notifications, a command still running)
  // ends with the process.
  std::exit(status);
}
