#include "cli/foreign_output.h"

#include <cctype>
#include <string>

#include "cli/errors.h"
#include "cli/text.h"

namespace morvane::cli {

namespace {

// Extensions of the formats this system reads but the console does not
// write, lower case.
constexpr std::string_view kForeignExtensions[] = {
    "zst", "zstd", "tzst", "lz4", "tlz4", "lzma", "tlz",      "tbz",  "tb2",  "lz",  "z",   "taz", "tz",
    "iso", "cab",  "msi",  "lzh", "lha",  "dmg",  "squashfs", "sqsh", "cpio", "rpm", "deb", "ar",
};

}  // namespace

void refuse_vault_under_foreign_name(const std::filesystem::path& output) {
  std::string name = output.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view known : kForeignExtensions) {
    if (ext == known) {
      fail("The output name " + display_path(output.filename()) + " denotes the ." + ext +
           " format, which the compress subcommand does not write; name the output .mrvn, .zip, .7z, .tar, "
           ".tar.gz, .tar.bz2, .tar.xz, .gz, .bz2 or .xz");
    }
  }
}

}  // namespace morvane::cli
