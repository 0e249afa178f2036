// Commands of archive maintenance: verify, edit, convert, split, join,
// metadata, repair, preview, ZIP comments.
#include "app/commands/commands.h"

namespace morvane::app {

Json verify_archive(CommandContext&, const std::string&, const OptText&) { throw NotAvailable("verify_archive"); }
Json delete_archive_entries(CommandContext&, const std::string&, const Paths&) {
  throw NotAvailable("delete_archive_entries");
}
Json add_files_to_archive(CommandContext&, const std::string&, const Paths&) {
  throw NotAvailable("add_files_to_archive");
}
Json convert_archive(CommandContext&, const std::string&, const std::string&, const OptText&) {
  throw NotAvailable("convert_archive");
}
Json split_archive(CommandContext&, const std::string&, const SplitOptions&) { throw NotAvailable("split_archive"); }
Json join_archive(CommandContext&, const std::string&, const OptText&) { throw NotAvailable("join_archive"); }
Json get_archive_metadata(CommandContext&, const std::string&, const OptText&) {
  throw NotAvailable("get_archive_metadata");
}
Json repair_archive(CommandContext&, const std::string&, const OptText&) { throw NotAvailable("repair_archive"); }
Json preview_archive_entry(CommandContext&, const std::string&, const std::string&, const OptText&) {
  throw NotAvailable("preview_archive_entry");
}
Json set_zip_comment(CommandContext&, const std::string&, const std::string&) { throw NotAvailable("set_zip_comment"); }

}  // namespace morvane::app
