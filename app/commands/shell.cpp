// Commands of the window program frame: ending the program, the cancel flag,
// launch arguments, dialogs, addresses, dragging out, file associations.
#include "app/commands/commands.h"
#include "app/commands/progress.h"

namespace morvane::app {

NotAvailable::NotAvailable(std::string_view command)
    : std::runtime_error(std::string(command) + " is not available yet in this version of Morvane") {}

Json close_app(CommandContext& ctx) {
  ctx.app.exit(0);
  return nullptr;
}

Json cancel_compression(CommandContext&) {
  request_cancel();
  return nullptr;
}

Json cancel_operation(CommandContext&) {
  request_cancel();
  return nullptr;
}

Json get_archive_comment(CommandContext&, const std::string&) { throw NotAvailable("get_archive_comment"); }
Json check_password_strength(CommandContext&, const std::string&) { throw NotAvailable("check_password_strength"); }
Json get_launch_file(CommandContext&) { throw NotAvailable("get_launch_file"); }
Json get_launch_files(CommandContext&) { throw NotAvailable("get_launch_files"); }
Json get_launch_action(CommandContext&) { throw NotAvailable("get_launch_action"); }
Json start_drag(CommandContext&, const Paths&, const OptText&) { throw NotAvailable("start_drag"); }
Json start_archive_drag(CommandContext&, const std::string&, const Paths&, const OptText&) {
  throw NotAvailable("start_archive_drag");
}
Json open_in_browser(CommandContext&, const std::string&) { throw NotAvailable("open_in_browser"); }
Json pick_archive_file(CommandContext&, const OptText&) { throw NotAvailable("pick_archive_file"); }
Json pick_folder_dialog(CommandContext&, const OptText&) { throw NotAvailable("pick_folder_dialog"); }
Json get_file_associations(CommandContext&) { throw NotAvailable("get_file_associations"); }
Json set_file_associations(CommandContext&, const FileAssociationMap&) { throw NotAvailable("set_file_associations"); }

}  // namespace morvane::app
