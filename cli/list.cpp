/*
 * Prints one archive's listing. The named path is first resolved through the volume set, then the
 * format found for it selects both the reader and the words shown. Rows are collected during the
 * walk and printed together afterwards, so a failure midway shows no partial table.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/foreign_read.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "formats/loops.h"
#include "formats/volume_set.h"

namespace morvane::cli {

namespace {

struct Row {
  std::string name;
  uint64_t size;
};

}  // namespace

void cli_list(const std::optional<Secret>& password, const fs::path& named) {
  // A volume set is read as the archive it makes.
  const formats::ArchiveSource source(named);
  const fs::path& archive = source.path();
  const formats::FormatInfo& format = console_format(archive);
  std::cout << "Archive: " << display_path(named) << " (" << format.name << ")\n";

  std::vector<Row> rows;
  const ConsoleRead how = console_read(format);
  // With in_context false, a failed open keeps its own message, without the context that test and
  // extract put over it.
  auto reader = console_open(how, archive, password, false);
  if (how.words->listed_encrypted && reader->info().encrypted) std::cout << how.words->listed_encrypted << "\n";
  formats::list_archive(*reader, [&](const formats::Entry& e, uint64_t size) {
    rows.push_back({terminal_text(e.path), size});
  });

  std::string out = "\nArchive contents:\n\n";
  uint64_t total = 0;
  for (const auto& r : rows) {
    char size[32];
    // The width is a minimum: 1234 gets eight leading spaces, while a longer size widens its row.
    std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(r.size));
    out += "  ";
    out += size;
    out += "  " + r.name + "\n";
    total += r.size;
  }
  out += "\nSummary:\n";
  out += "  Total files: " + std::to_string(rows.size()) + "\n";
  out += "  Total size:  " + std::to_string(total) + " bytes\n";
  std::cout << out;
}

}  // namespace morvane::cli
