/*
 * Tests an archive's integrity and reports the outcome on the console. cli_test resolves the given
 * path to one archive, looks up the wording and reader for its format, and passes the reader to
 * the shared test loop, which calls back to print entry lines. The success banner is printed after
 * the loop returns and fail_unrestorable lets the result through, so an exception before that
 * point leaves it out.
 */
#include <iostream>

#include "base/name_plan.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/foreign_read.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "formats/loops.h"
#include "formats/volume_set.h"

namespace morvane::cli {

void print_verification_succeeded(std::chrono::nanoseconds elapsed) {
  std::cout << "\n=== Verification Succeeded: All files 100% intact (" << format_duration(elapsed, 2) << ") ===\n";
}

// `what` is glued straight onto the count, so it has to begin with a space.
void fail_unrestorable(const base::ReportedNames& names, const char* what) {
  if (names.count == 0) return;
  // A crafted archive can hold millions of such names: the count says how
  // many, the first few say which kind.
  std::string lines;
  for (const auto& n : names.first) lines += (lines.empty() ? "" : "\n") + n;
  if (names.count > names.first.size())
    lines += "\n... and " + std::to_string(names.count - names.first.size()) + " more";
  // throw_with_nested attaches the exception being handled, so the name list is thrown first to
  // become the cause of the summary error.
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
  const ConsoleRead how = console_read(format);
  // A format that is only named ends here with a normal return, before words is dereferenced or a
  // reader opened.
  if (how.named_only) {
    std::cout << "Verification is not supported for format: " << format.name << "\n";
    return;
  }
  const ConsoleWords& words = *how.words;
  auto reader = console_open(how, archive, password, true);
  if (words.tested_encrypted && reader->info().encrypted) std::cout << words.tested_encrypted << "\n";
  const std::optional<uint64_t> count = reader->entry_count();
  if (count) std::cout << "Verifying " << *count << words.verifying << "\n";
  formats::LoopOptions options;
  const std::string context =
      words.failed_check ? words.failed_check : "Corrupted " + std::string(words.entry_word) + " entry: ";
  // Holds context by reference, so that string must outlive the test_archive call.
  options.entry_context = [&context](const std::string& name) { return context + name; };
  uint64_t done = 0;
  formats::TestResult result;
  try {
    result = formats::test_archive(
        *reader,
        [&](const formats::Entry& e) {
          std::cout << "  \u2713 ";
          if (words.numbered)
            std::cout << "[" << ++done << "/" << count.value_or(0) << "] " << terminal_text(e.path) << " (" << e.size
                      << " bytes)\n";
          else
            std::cout << terminal_text(e.path) << "\n";
        },
        options);
  } catch (const formats::EntryError& e) {
    if (!words.failed_check) throw;
    // One line: the entry and the engine's name for what failed.
    try {
      // With no nested cause, or one that is not an ArchiveError, control reaches the throw below,
      // which passes on the original EntryError.
      std::rethrow_if_nested(e);
    } catch (const base::ArchiveError& inner) {
      fail(std::string(e.what()) + ": " + inner.debug());
    } catch (...) {
    }
    throw;
  }
  fail_unrestorable(result.unplaceable, " entries are intact but cannot be restored under their own names");
  print_verification_succeeded(timer.elapsed());
  // Damaged parity leaves the verdict a success and only adds this warning.
  if (result.parity_damaged)
    std::cout << "Warning: " << formats::kParityDamaged << " (" << result.parity_damaged << " chunk"
              << (result.parity_damaged == 1 ? "" : "s") << ")\n";
}

}  // namespace morvane::cli
