// The console's 7z writer. Reading 7z goes through the shared loops.
#include "cli/formats.h"
#include "formats/sevenzip/tree.h"

namespace morvane::cli {

void compress_7z(const fs::path& output, const std::vector<fs::path>& inputs) {
  formats::sevenzip::SevenZipTreeOptions options;
  options.folder_name_in_entries = true;
  options.solid_folders = false;  // every file is a compressed stream of its own
  formats::sevenzip::write_7z_archive(inputs, output, options);
}

}  // namespace morvane::cli
