// Commands of archive reading: format detection, listing, extraction.
#include "app/commands/commands.h"

namespace morvane::app {

Json detect_archive_format(CommandContext&, const std::string&) { throw NotAvailable("detect_archive_format"); }
Json list_archive(CommandContext&, const std::string&, const OptText&) { throw NotAvailable("list_archive"); }
Json extract_archive(CommandContext&, const std::string&, const std::string&, const ExtractionOptions&) {
  throw NotAvailable("extract_archive");
}

}  // namespace morvane::app
