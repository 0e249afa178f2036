#include <iostream>

#include "base/name_plan.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/foreign_read.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "cli/vault.h"
#include "formats/loops.h"
#include "formats/volume_set.h"

namespace morvane::cli {

namespace {

// "  3 links saved as files:" and the names kept, one a line.
void print_names(const base::ReportedNames& names, const char* what) {
  if (names.count == 0) return;
  std::cout << "  " << names.count << what << ":\n";
  for (const auto& n : names.first) std::cout << "    " << n << "\n";
  if (names.count > names.first.size()) std::cout << "    ... and " << names.count - names.first.size() << " more\n";
}

}  // namespace

void cli_extract(const fs::path& named, const fs::path& output, const std::optional<Secret>& password) {
  // A volume set is read as the archive it makes.
  const formats::ArchiveSource source(named);
  const fs::path& archive = source.path();
  const formats::FormatInfo* format = &console_format(archive);
  std::cout << "Extracting archive: " << display_path(named) << " (" << format->name << ")\n"
            << "To: " << display_path(output) << "\n";
  Stopwatch timer;
  std::optional<base::OutputFolder> out;
  try {
    out.emplace(output, named);
  } catch (...) {
    rethrow_as_io();
  }

  uint64_t count = 0;
  base::ReportedNames renamed, links_saved, failed;
  std::exception_ptr first_failure;
  if (const ConsoleWords* words = console_words(*format)) {
    auto reader = open_foreign(*format, archive, password, words->open_context);
    formats::ExtractOptions options;
    options.entry_context = [&](const std::string& name) { return "Failed to extract " + name; };
    // What can be read is saved; what cannot is named at the end.
    options.keep_going = true;
    auto result = formats::extract_archive(*reader, *out, options);
    // Formats with a table of contents count its entries, whatever became
    // of each; the others count the files written.
    count = reader->entry_count().value_or(result.files);
    renamed = std::move(result.renamed);
    links_saved = std::move(result.links_saved);
    failed = std::move(result.failed);
    first_failure = result.first_failure;
  } else {
    // The vault, and the kinds the console only names (read as a vault,
    // whose reader refuses them).
    const bool vault = format == &formats::vault_format();
    auto result = extract_vault(archive, *out, password, vault);
    count = result.count;
    renamed = std::move(result.renamed);
  }
  for (const auto& r : renamed.first) std::cout << "  Saved under another name: " << r << "\n";
  if (renamed.count > renamed.first.size())
    std::cout << "  ... and " << renamed.count - renamed.first.size() << " more saved under another name\n";
  print_names(links_saved, links_saved.count == 1 ? " link saved as a file" : " links saved as files");
  print_names(failed, failed.count == 1 ? " entry could not be extracted" : " entries could not be extracted");
  // The files that could be read are saved; the run still fails, with the
  // first damage as it has always been worded.
  if (first_failure) std::rethrow_exception(first_failure);

  std::cout << "\n=== Extraction Complete ===\n"
            << "  Extracted " << count << " files\n"
            << "  Time: " << format_duration(timer.elapsed(), 2) << "\n";
  fail_unrestorable(renamed,
                    " entries could not be restored under their own names and were saved under the names shown");
}

}  // namespace morvane::cli
