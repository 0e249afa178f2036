// The console's tar writer: plain tar and tar inside gzip, bzip2 or xz.
// Reading tar goes through the shared loops.
#include <iostream>
#include <string>

#include "cli/errors.h"
#include "cli/foreign_output.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "formats/tar/tar.h"

namespace morvane::cli {

namespace tar = formats::tar;

void compress_tar(ArchiveKind kind, const fs::path& output, const std::vector<fs::path>& inputs) {
  OutputFile out(output, stream_of(kind));
  tar::TarWriter writer(out.sink());
  tar::AppendOptions options;
  // The archive never reads itself: neither its temporary nor a file the
  // output is about to replace, when either lies inside an input folder.
  options.skip.push_back(out.temp_id());
  if (auto id = file_id(output)) options.skip.push_back(*id);
  for (const auto& input : inputs) {
    std::string name = tar::input_base_name(input);
    if (name.empty()) {
      fail("Cannot name the input " + display_path(input) + " inside the archive: give a path that ends in a name");
    }
    tar::append_path(writer, input, name, options);
  }
  writer.finish();
  out.commit();
}

}  // namespace morvane::cli
