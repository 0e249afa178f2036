// The command table: the rows of every group, joined once.
#include <vector>

#include "app/commands/commands.h"

namespace morvane::app {

std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> all = [] {
    std::vector<CommandEntry> out;
    for (auto rows :
         {shell_commands(), reading_commands(), creation_commands(), maintenance_commands(), tools_commands()})
      out.insert(out.end(), rows.begin(), rows.end());
    return out;
  }();
  return all;
}

}  // namespace morvane::app
