#include <iostream>

#include "base/output.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/foreign_read.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "formats/loops.h"
#include "formats/volume_set.h"

namespace morvane::cli {

namespace {

// "  3 links saved as files:" and the names kept, one a line.
void print_names(const base::ReportedNames& names, const char* what) {
  if (names.count == 0) return;
  std::cout << "  " << names.count << what << ":\n";
  for (const auto& n : names.first) std::cout << "    " << terminal_text(n) << "\n";
  if (names.count > names.first.size()) std::cout << "    ... and " << names.count - names.first.size() << " more\n";
}

}  // namespace

void cli_extract(const fs::path& named, const fs::path& output, const std::optional<Secret>& password) {
  // A volume set is read as the archive it makes.
  const formats::ArchiveSource source(named, {}, output);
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

  const ConsoleRead how = console_read(*format);
  const ConsoleWords& words = *how.words;
  auto reader = console_open(how, archive, password, true);
  if (!how.named_only && words.extracting_encrypted && reader->info().encrypted)
    std::cout << words.extracting_encrypted << "\n";
  formats::ExtractOptions options;
  options.entry_context = [&](const std::string& name) { return "Failed to extract " + name; };
  // What can be read is saved; what cannot is named at the end.
  options.keep_going = true;
  formats::bound_by_input(options, *reader, archive, source.joined());
  auto result = formats::extract_archive(*reader, *out, options);
  const base::ReportedNames& renamed = result.renamed;
  const base::ReportedNames& failed = result.failed;
  const base::ReportedNames& damaged = result.damaged;
  // Every name the files were saved under that is not their own is told,
  // as the window tells it: collisions and names the path rules cleaned.
  for (const base::ReportedNames* names : {&result.renamed, &result.cleaned}) {
    for (const auto& r : names->first) std::cout << "  Saved under another name: " << terminal_text(r) << "\n";
    if (names->count > names->first.size())
      std::cout << "  ... and " << names->count - names->first.size() << " more saved under another name\n";
  }
  print_names(result.links_saved, result.links_saved.count == 1 ? " link saved as a file" : " links saved as files");
  print_names(result.links_left_out, result.links_left_out.count == 1
                                         ? " hard link left out with the entry holding its content"
                                         : " hard links left out with the entries holding their content");
  print_names(damaged,
              damaged.count == 1 ? " damaged entry kept beside its name" : " damaged entries kept beside their names");
  if (words.damage_summary) {
    // The vault's lines are kept whole: every one is told in the failure.
    if (failed.count + damaged.count > 0) {
      const uint64_t total = result.files + failed.count + damaged.count;
      std::string lines;
      for (const auto& d : result.failed_lines) lines += (lines.empty() ? "" : "\n") + d;
      for (const auto& d : damaged.first) lines += (lines.empty() ? "" : "\n") + d;
      try {
        throw CliError(lines);
      } catch (...) {
        std::throw_with_nested(CliError(std::to_string(failed.count + damaged.count) + " of " + std::to_string(total) +
                                        " files could not be extracted intact"));
      }
    }
  } else {
    print_names(failed, failed.count == 1 ? " entry could not be extracted" : " entries could not be extracted");
  }
  // Formats with a table of contents count its entries, whatever became
  // of each; the others count the files written.
  const uint64_t count = reader->entry_count().value_or(result.files);
  // The files that could be read are saved; the run still fails, with the
  // first damage as it has always been worded.
  if (result.first_failure) std::rethrow_exception(result.first_failure);

  std::cout << "\n=== Extraction Complete ===\n"
            << "  Extracted " << count << " files\n"
            << "  Time: " << format_duration(timer.elapsed(), 2) << "\n";
  fail_unrestorable(renamed,
                    " entries could not be restored under their own names and were saved under the names shown");
}

}  // namespace morvane::cli
