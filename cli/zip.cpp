// The console's ZIP handlers: list, test, extract and compress over the
// ZIP reader and writer of formats/zip. The console reads and writes ZIP
// without passwords: an encrypted entry fails where it is opened.
#include <iostream>

#include "cli/errors.h"
#include "cli/formats.h"
#include "formats/zip/reader.h"
#include "formats/zip/tree.h"

namespace morvane::cli {

namespace {

using formats::zip::ZipReader;

constexpr size_t kReadBlock = 8192;

// The archive file opened as the bare I/O error reports it, then the
// directory read under `context` when one is given.
std::unique_ptr<ZipReader> open_zip(const fs::path& archive, const char* context) {
  vault::File file;
  try {
    file = vault::File::open_read(archive);
  } catch (...) {
    rethrow_as_io();
  }
  auto source = formats::zip::file_source(std::move(file));
  if (!context) return std::make_unique<ZipReader>(std::move(source));
  return with_context(context, [&] { return std::make_unique<ZipReader>(std::move(source)); });
}

}  // namespace

void list_zip(const fs::path& archive, const ListSink& row) {
  auto zip = open_zip(archive, nullptr);
  for (size_t i = 0; i < zip->size(); ++i) {
    const auto& e = zip->entry(i);
    // Entries that cannot be opened without a password (or at all) are
    // left out without a word, as directories are.
    try {
      zip->open_entry(i);
    } catch (const formats::FormatError&) {
      continue;
    }
    if (e.is_dir()) continue;
    row(e.name, e.uncompressed_size);
  }
}

void test_zip(const fs::path& archive) {
  auto zip = open_zip(archive, "Failed to read ZIP archive");
  std::cout << "Verifying " << zip->size() << " entries...\n";
  std::vector<uint8_t> buf(kReadBlock);
  for (size_t i = 0; i < zip->size(); ++i) {
    const auto& e = zip->entry(i);
    auto stream = zip->open_entry(i);
    if (e.is_dir()) continue;
    with_context("Corrupted ZIP entry: " + e.name, [&] {
      while (stream->read_some(buf.data(), buf.size())) {
      }
    });
    std::cout << "  \u2713 " << e.name << "\n";
  }
}

uint64_t extract_zip(const fs::path& archive, ExtractTarget& target) {
  auto zip = open_zip(archive, "Failed to read ZIP archive");
  const uint64_t count = zip->size();
  for (size_t i = 0; i < zip->size(); ++i) {
    const auto& e = zip->entry(i);
    auto stream = zip->open_entry(i);
    if (e.is_dir()) continue;
    auto rel = target.entry_output_path(e.name);
    if (!rel) continue;
    // Symbolic-link entries become regular files holding the link text:
    // nothing extracted can point outside the output folder.
    target.write_entry_file(*rel, [&](std::span<uint8_t> buffer) { return stream->read_some(buffer.data(), buffer.size()); });
  }
  return count;
}

void compress_zip(const fs::path& output, const std::vector<fs::path>& inputs) {
  formats::zip::write_zip_archive(inputs, output);
}

}  // namespace morvane::cli
