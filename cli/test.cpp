#include <iostream>

#include "base/name_plan.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/foreign_read.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "cli/vault.h"
#include "formats/loops.h"
#include "formats/volume_set.h"

namespace morvane::cli {

void print_verification_succeeded(std::chrono::nanoseconds elapsed) {
  std::cout << "\n=== Verification Succeeded: All files 100% intact (" << format_duration(elapsed, 2) << ") ===\n";
}

void fail_unrestorable(const base::ReportedNames& names, const char* what) {
  if (names.count == 0) return;
  // A crafted archive can hold millions of such names: the count says how
  // many, the first few say which kind.
  std::string lines;
  for (const auto& n : names.first) lines += (lines.empty() ? "" : "\n") + n;
  if (names.count > names.first.size())
    lines += "\n... and " + std::to_string(names.count - names.first.size()) + " more";
  try {
    throw CliError(lines);
  } catch (...) {
    std::throw_with_nested(CliError(std::to_string(names.count) + what));
  }
}

void cli_test(const fs::path& named, const std::optional<Secret>& password) {
  // A volume set is read as the archive it makes.
  const formats::ArchiveSource source(named);
  const fs::path& archive = source.path();
  const formats::FormatInfo& format = console_format(archive);
  std::cout << "Testing archive integrity: " << display_path(named) << " (" << format.name << ")\n";
  Stopwatch timer;
  const ConsoleWords* words = console_words(format);
  if (&format == &formats::vault_format()) {
    test_vault(archive, password);
  } else if (!words) {
    std::cout << "Verification is not supported for format: " << format.name << "\n";
    return;
  } else {
    auto reader = open_foreign(format, archive, password, words->open_context);
    if (auto n = reader->entry_count()) std::cout << "Verifying " << *n << " entries...\n";
    formats::LoopOptions options;
    const std::string word = words->entry_word;
    options.entry_context = [&word](const std::string& name) { return "Corrupted " + word + " entry: " + name; };
    auto result = formats::test_archive(
        *reader, [](const formats::Entry& e) { std::cout << "  \u2713 " << formats::shown_name(e) << "\n"; }, options);
    fail_unrestorable(result.unplaceable, " entries are intact but cannot be restored under their own names");
  }
  print_verification_succeeded(timer.elapsed());
}

}  // namespace morvane::cli
