// The console program's 7z branches: list, test, extract and compress.
#include <iostream>
#include <memory>

#include "cli/errors.h"
#include "cli/formats.h"
#include "engine/io.h"
#include "formats/sevenzip/reader.h"
#include "formats/sevenzip/tree.h"

namespace morvane::cli {

namespace {

using formats::sevenzip::SevenZipReader;

constexpr size_t kCopyBlock = 8192;

std::unique_ptr<SevenZipReader> open_7z(const fs::path& archive, const std::optional<Secret>& password) {
  std::optional<std::string> pw;
  if (password) pw = password->str();
  auto reader = std::make_unique<SevenZipReader>(archive, pw);
  if (pw) vault::secure_wipe(pw->data(), pw->size());
  return reader;
}

}  // namespace

void list_7z(const fs::path& archive, const std::optional<Secret>& password, const ListSink& row) {
  auto reader = open_7z(archive, password);
  for (size_t i = 0; i < reader->entry_count(); ++i) {
    formats::Entry e = reader->entry(i);
    if (!e.is_dir()) row(e.path, e.size);
  }
}

void test_7z(const fs::path& archive, const std::optional<Secret>& password) {
  auto reader = with_context("Failed to read 7z archive", [&] { return open_7z(archive, password); });
  std::cout << "Verifying " << reader->entry_count() << " entries...\n";
  formats::Entry e;
  std::vector<uint8_t> buf(kCopyBlock);
  // Every file is read to its end, so each CRC-32 is checked.
  while (reader->next_entry(e)) {
    if (e.is_dir()) continue;
    with_context("Corrupted 7z entry: " + e.path, [&] {
      while (reader->read_data(buf) > 0) {
      }
    });
    std::cout << "  \u2713 " << e.path << "\n";
  }
}

uint64_t extract_7z(const fs::path& archive, ExtractTarget& target, const std::optional<Secret>& password) {
  auto reader = with_context("Failed to read 7z archive", [&] { return open_7z(archive, password); });
  const uint64_t count = reader->entry_count();
  formats::Entry e;
  while (reader->next_entry(e)) {
    if (e.is_dir()) continue;
    auto path = target.entry_output_path(e.path);
    if (!path) continue;  // the reader passes over its data at the next entry
    target.write_entry_file(*path, [&](std::span<uint8_t> buffer) { return reader->read_data(buffer); });
  }
  return count;
}

void compress_7z(const fs::path& output, const std::vector<fs::path>& inputs) {
  formats::sevenzip::SevenZipTreeOptions options;
  options.folder_name_in_entries = true;
  options.solid_folders = false;  // every file is a compressed stream of its own
  formats::sevenzip::write_7z_archive(inputs, output, options);
}

}  // namespace morvane::cli
