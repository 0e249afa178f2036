// The console's single-stream writer (gz, bz2, xz). Reading goes through
// the shared loops, where a stream is an archive of one entry.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "cli/errors.h"
#include "cli/foreign_output.h"
#include "cli/formats.h"
#include "cli/text.h"

namespace morvane::cli {

namespace streams = formats::streams;

void compress_stream(ArchiveKind kind, const fs::path& output, const std::vector<fs::path>& inputs) {
  // The input is opened before the output exists, so a missing input leaves
  // an existing output as it was.
  std::unique_ptr<vault::FileReader> in = open_archive_file(inputs.front());
  struct stat st;
  if (::fstat(in->file().fd(), &st) != 0) fail_errno(errno);
  if (S_ISDIR(st.st_mode)) throw IoFailure(vault::IoError::from_errno(EISDIR).message(), vault::IoKind::Other);
  if (auto out_id = file_id(output); out_id && out_id->first == st.st_dev && out_id->second == st.st_ino) {
    fail("The output " + display_path(output) + " is the input itself");
  }
  OutputFile out(output, stream_of(kind));
  std::vector<uint8_t> buf(64 * 1024);
  try {
    for (size_t n; (n = in->read_some(buf.data(), buf.size())) > 0;) out.sink().write(buf.data(), n);
  } catch (...) {
    rethrow_as_io();
  }
  out.commit();
}

}  // namespace morvane::cli
