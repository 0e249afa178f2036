#include "cli/foreign_output.h"

#include <string>

#include "base/ascii.h"
#include "cli/errors.h"
#include "cli/text.h"
#include "formats/registry.h"

namespace morvane::cli {

void refuse_vault_under_foreign_name(const std::filesystem::path& output) {
  std::string name = output.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;
  const std::string ext = base::ascii_lower(name.substr(dot + 1));
  // The names of the formats this system reads (or knows) but the console
  // does not write.
  for (const formats::FormatName* known : formats::names_for(formats::use::NotWritten)) {
    if (ext == known->name) {
      fail("The output name " + display_path(output.filename()) + " denotes the ." + ext +
           " format, which the compress subcommand does not write; name the output .mrvn, .zip, .7z, .tar, "
           ".tar.gz, .tar.bz2, .tar.xz, .gz, .bz2 or .xz");
    }
  }
}

}  // namespace morvane::cli
