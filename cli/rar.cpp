// The console program's RAR branches: list, test and extract, through the
// UnRAR library. Entry data streams from the library to disk block by block.
#include <iostream>

#include "cli/errors.h"
#include "cli/formats.h"
#include "engine/io.h"
#include "formats/rar/rar.h"

namespace morvane::cli {

namespace {

using formats::rar::RarArchive;

std::unique_ptr<RarArchive> open_rar(const fs::path& archive, RarArchive::Mode mode,
                                     const std::optional<Secret>& password) {
  std::optional<std::string> pw;
  if (password) pw = password->str();
  auto a = std::make_unique<RarArchive>(archive, mode, pw);
  if (pw) vault::secure_wipe(pw->data(), pw->size());
  return a;
}

bool next_header(RarArchive& a, formats::Entry& e) {
  return with_context("Failed to read RAR header", [&] { return a.next_entry(e); });
}

// Tests the current entry into `sink`: the library's failures get `context`,
// the sink's own (a full disk, a denied write) stay as they are.
void test_entry(RarArchive& a, const std::string& context, const EntrySink& sink) {
  try {
    a.test(sink);
  } catch (const formats::FormatError&) {
    std::throw_with_nested(CliError(context));
  }
}

}  // namespace

void list_rar(const fs::path& archive, const std::optional<Secret>& password, const ListSink& row) {
  auto a = open_rar(archive, RarArchive::Mode::List, password);
  formats::Entry e;
  while (a->next_entry(e)) {
    a->skip();
    if (!e.is_dir()) row(e.path, e.size);
  }
}

void test_rar(const fs::path& archive, const std::optional<Secret>& password) {
  uint64_t total = 0;
  {
    auto list = with_context("Failed to open RAR archive",
                             [&] { return open_rar(archive, RarArchive::Mode::List, password); });
    formats::Entry e;
    while (next_header(*list, e)) {
      list->skip();
      ++total;
    }
  }
  std::cout << "Verifying " << total << " entries...\n";
  auto a = with_context("Failed to open RAR archive", [&] { return open_rar(archive, RarArchive::Mode::Extract, password); });
  formats::Entry e;
  while (next_header(*a, e)) {
    if (e.is_dir()) {
      a->skip();
      continue;
    }
    // The library decodes the entry and checks its checksum; the data is dropped.
    test_entry(*a, "Corrupted RAR entry: " + e.path, [](std::span<const uint8_t>) {});
    std::cout << "  \u2713 " << e.path << "\n";
  }
}

uint64_t extract_rar(const fs::path& archive, ExtractTarget& target, const std::optional<Secret>& password) {
  auto a = with_context("Failed to open RAR archive", [&] { return open_rar(archive, RarArchive::Mode::Extract, password); });
  uint64_t count = 0;
  formats::Entry e;
  while (next_header(*a, e)) {
    auto path = e.is_dir() ? std::nullopt : target.entry_output_path(e.path);
    if (!path) {
      a->skip();
      continue;
    }
    // Written under a temporary name and renamed only after the library's
    // checksum test passed, so a damaged entry never lands.
    target.write_entry_stream(*path, [&](const EntrySink& sink) { test_entry(*a, "Failed to read RAR entry", sink); });
    ++count;
  }
  return count;
}

}  // namespace morvane::cli
