// The console's ZIP writer. Reading ZIP goes through the shared loops.
#include "cli/formats.h"
#include "formats/zip/tree.h"

namespace morvane::cli {

void compress_zip(const fs::path& output, const std::vector<fs::path>& inputs) {
  formats::zip::write_zip_archive(inputs, output);
}

}  // namespace morvane::cli
