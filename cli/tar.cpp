// The console's tar family: plain tar and tar inside gzip, bzip2 or xz.
//
// Reading goes through the shared tar reader, which decodes every member of
// the compressed stream and, at the tar end marker, reads the stream to its
// end so its trailer checksum is verified. Entry names reach the disk only
// through the extraction target, which sanitizes them and never follows a
// link; links inside the archive become plain files holding their (empty)
// data.
#include <iostream>
#include <string>

#include "cli/errors.h"
#include "cli/foreign_output.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "engine/utf8.h"
#include "formats/tar/tar.h"

namespace morvane::cli {

namespace tar = formats::tar;

namespace {

constexpr size_t kCopyBlock = 8192;

struct OpenTar {
  std::unique_ptr<vault::FileReader> file;
  std::unique_ptr<formats::streams::Decoder> decoder;
  std::unique_ptr<tar::TarReader> reader;
};

OpenTar open_tar(ArchiveKind kind, const fs::path& archive) {
  OpenTar t;
  t.file = open_archive_file(archive);
  vault::InputStream* source = t.file.get();
  if (auto s = stream_of(kind)) {
    t.decoder = formats::streams::make_decoder(*s, *t.file);
    source = t.decoder.get();
  }
  t.reader = std::make_unique<tar::TarReader>(*source);
  return t;
}

bool ends_with_separator(std::string_view s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

void list_tar(ArchiveKind kind, const fs::path& archive, const ListSink& row) {
  OpenTar t = open_tar(kind, archive);
  formats::Entry e;
  while (t.reader->next_entry(e)) {
    if (e.is_dir()) continue;
    std::string name = vault::utf8_lossy(e.path);
    if (ends_with_separator(name)) continue;
    row(name, e.size);
  }
}

void test_tar(ArchiveKind kind, const fs::path& archive) {
  OpenTar t = open_tar(kind, archive);
  formats::Entry e;
  std::vector<uint8_t> buf(kCopyBlock);
  while (t.reader->next_entry(e)) {
    if (e.is_dir()) continue;
    std::string name = vault::utf8_lossy(e.path);
    with_context("Corrupted TAR entry: " + name, [&] {
      while (t.reader->read_data(buf) > 0) {
      }
    });
    std::cout << "  \u2713 " << name << "\n";
  }
}

uint64_t extract_tar(ArchiveKind kind, const fs::path& archive, ExtractTarget& target) {
  OpenTar t = open_tar(kind, archive);
  formats::Entry e;
  uint64_t written = 0;
  while (t.reader->next_entry(e)) {
    if (vault::utf8_lossy(e.path) != e.path) {
      throw IoFailure("only Unicode paths are supported on Windows: " + vault::utf8_lossy(e.path),
                      vault::IoKind::InvalidData);
    }
    auto rel = target.entry_output_path(e.path);
    if (!rel) continue;
    if (e.is_dir() || ends_with_separator(e.path)) {
      target.make_dir(*rel);
      continue;
    }
    // Every other entry, links included, becomes a regular file with the
    // entry's data; a link is never created or followed.
    target.write_entry_file(*rel, [&](std::span<uint8_t> buf) { return t.reader->read_data(buf); });
    ++written;
  }
  return written;
}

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
