// Commands of archive creation: compression and self-extractors.
#include "app/commands/commands.h"

namespace morvane::app {

Json compress_files(CommandContext&, const Paths&, const std::string&, const CompressionOptions&) {
  throw NotAvailable("compress_files");
}
Json create_sfx_archive(CommandContext&, const SfxOptions&) { throw NotAvailable("create_sfx_archive"); }

}  // namespace morvane::app
