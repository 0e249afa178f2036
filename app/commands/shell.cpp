// Commands of the window program frame: ending the program, the cancel flag,
// launch arguments, dialogs, addresses, dragging out, file associations.
#include "app/commands/commands.h"
#include "app/commands/progress.h"
#include "engine/utf8.h"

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
// Only web addresses, and none with a character that a shell or a command
// line could take for syntax: the address goes to whatever program the
// desktop has for it.
Json open_in_browser(CommandContext& ctx, const std::string& url) {
  const std::string_view address = vault::trim_white_space(url);
  if (!address.starts_with("http://") && !address.starts_with("https://"))
    throw std::runtime_error("Invalid URL protocol. Only http and https are allowed.");
  for (size_t i = 0; i < address.size();) {
    const int n = vault::utf8_sequence_length(address, i);
    const auto c = static_cast<unsigned char>(address[i]);
    // U+007F..U+009F: DEL, then C2 80..C2 9F.
    const bool c1 = c == 0x7F || (c == 0xC2 && n == 2 && static_cast<unsigned char>(address[i + 1]) <= 0x9F);
    if (n < 0 || c <= 0x20 || c1 || std::string_view("\"&'<>^`|").find(char(c)) != std::string_view::npos)
      throw std::runtime_error("URL contains invalid or dangerous characters.");
    i += static_cast<size_t>(n);
  }
  try {
    ctx.app.open_with_system(std::string(address));
  } catch (const OpenFailed& e) {
    throw std::runtime_error("Failed to open URL in browser (code: " + std::to_string(e.code) + ")");
  }
  return nullptr;
}
Json pick_archive_file(CommandContext&, const OptText&) { throw NotAvailable("pick_archive_file"); }
Json pick_folder_dialog(CommandContext&, const OptText&) { throw NotAvailable("pick_folder_dialog"); }
Json get_file_associations(CommandContext&) { throw NotAvailable("get_file_associations"); }
Json set_file_associations(CommandContext&, const FileAssociationMap&) { throw NotAvailable("set_file_associations"); }

}  // namespace morvane::app
