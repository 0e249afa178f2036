// The console's single compressed streams (gz, bz2, xz): one file whose
// decoded content is one entry named after the archive.
//
// Every member of a concatenated stream is decoded (pigz, pbzip2 and
// `cat a.gz b.gz` lose nothing) and every trailer checksum is checked.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "cli/errors.h"
#include "cli/foreign_output.h"
#include "cli/formats.h"
#include "cli/text.h"

namespace morvane::cli {

namespace streams = formats::streams;

namespace {

constexpr size_t kCopyBlock = 8192;

// The archive's file name without the stream's suffix (exact and
// case-sensitive; a name that does not end so stays whole).
std::string entry_name(ArchiveKind kind, const fs::path& archive) {
  std::string name = display_path(archive.filename());
  std::string_view suffix = streams::stream_kind_suffix(*stream_of(kind));
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

struct OpenStream {
  std::unique_ptr<vault::FileReader> file;
  std::unique_ptr<streams::Decoder> decoder;
};

OpenStream open_stream(ArchiveKind kind, const fs::path& archive) {
  OpenStream s;
  s.file = open_archive_file(archive);
  s.decoder = streams::make_decoder(*stream_of(kind), *s.file);
  return s;
}

}  // namespace

void list_stream(ArchiveKind kind, const fs::path& archive, const ListSink& row) {
  const std::string name = entry_name(kind, archive);
  OpenStream s = open_stream(kind, archive);
  // Counted while decoding: memory stays at the decoder's window and one block.
  std::vector<uint8_t> buf(kCopyBlock);
  uint64_t size = 0;
  for (size_t n; (n = s.decoder->read_some(buf.data(), buf.size())) > 0;) size += n;
  row(name, size);
}

uint64_t extract_stream(ArchiveKind kind, const fs::path& archive, ExtractTarget& target) {
  const std::string name = entry_name(kind, archive);
  OpenStream s = open_stream(kind, archive);
  if (name.empty()) {
    // An archive named exactly ".gz": the output would be the folder itself.
    throw IoFailure(vault::IoError::from_errno(EISDIR).message(), vault::IoKind::Other);
  }
  // The target refuses to replace the archive being read (same device and
  // inode), which is what an upper-case suffix or a ".gzip" name would do.
  target.write_entry_file(name, [&](std::span<uint8_t> buf) { return s.decoder->read_some(buf.data(), buf.size()); });
  return 1;
}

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
