// Commands of the file tools and the benchmark.
#include "app/commands/commands.h"

namespace morvane::app {

Json get_system_drives(CommandContext&) { throw NotAvailable("get_system_drives"); }
Json get_user_directories(CommandContext&) { throw NotAvailable("get_user_directories"); }
Json list_directory(CommandContext&, const OptText&) { throw NotAvailable("list_directory"); }
Json rename_file(CommandContext&, const std::string&, const std::string&) { throw NotAvailable("rename_file"); }
Json delete_file(CommandContext&, const std::string&, std::optional<bool>) { throw NotAvailable("delete_file"); }
Json delete_file_secure(CommandContext&, const std::string&, const SecureDeleteOptions&) {
  throw NotAvailable("delete_file_secure");
}
Json move_to_trash(CommandContext&, const std::string&) { throw NotAvailable("move_to_trash"); }
Json find_duplicate_files(CommandContext&, const Paths&) { throw NotAvailable("find_duplicate_files"); }
Json calculate_file_checksums(CommandContext&, const std::string&) { throw NotAvailable("calculate_file_checksums"); }
Json run_benchmark(CommandContext&, std::optional<uint64_t>) { throw NotAvailable("run_benchmark"); }

}  // namespace morvane::app
