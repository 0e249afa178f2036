/*
 * Chooses how the console reads an archive, opens it and words the failures. console_format
 * rejects formats the console has no use for, console_read pairs a format with its messages, and
 * console_open uses that pair to open the reader. Failures may gain a context line, depending on
 * the format's words and the caller's request.
 */
#include "cli/foreign_read.h"

#include <iostream>

#include "base/io.h"
#include "cli/errors.h"
#include "cli/text.h"

namespace morvane::cli {

ConsoleRead console_read(const formats::FormatInfo& detected) {
  // A format not marked Read is handed to the vault reader with the vault's words; the final true
  // marks this substitution, which suppresses the opening context later.
  if (detected.console == formats::ConsoleUse::Read) return {&detected, &detected.console_words, false};
  const formats::FormatInfo& vault = formats::vault_format();
  return {&vault, &vault.console_words, true};
}

const formats::FormatInfo& console_format(const std::filesystem::path& archive) {
  const formats::FormatInfo& format = formats::detect_format(archive, formats::Scope::Console);
  if (format.console == formats::ConsoleUse::None) {
    throw CliError("Unsupported archive format: " + std::string(format.name) +
                   " (the console program does not read it; open it in the window program)");
  }
  return format;
}

std::unique_ptr<formats::ArchiveReader> console_open(const ConsoleRead& how, const std::filesystem::path& archive,
                                                     const std::optional<Secret>& password, bool in_context) {
  const ConsoleWords& words = *how.words;
  formats::OpenOptions options;
  if (password) options.password = password->str();
  options.warning = [shown = display_path(archive)](const std::string& message) {
    std::cerr << "Warning: " << shown << ": " << terminal_text(message) << "\n";
  };
  // Declared after `options`, so it is destroyed first, while the password copy still exists; the
  // copy is wiped on return and on a throw alike.
  struct Wipe {
    std::optional<std::string>& s;
    ~Wipe() {
      if (s) base::secure_wipe(s->data(), s->size());
    }
  } wipe{options.password};
  try {
    return formats::open_archive(*how.format, archive, options);
  } catch (...) {
    bool the_files = !words.context_over_file;
    if (words.context_over_file) {
      try {
        throw;
      } catch (const base::ArchiveError& e) {
        // A nonzero system error means the file itself could not be accessed, so context naming
        // the archive fits. Other failures are rethrown unchanged below.
        the_files = e.io_error() && e.io_error()->os_error() != 0;
      } catch (...) {
      }
      // What the reader found in the file speaks for itself.
      if (!the_files) throw;
    }
    const bool context = in_context && !how.named_only && words.open_context;
    if (!context) rethrow_as_io();
    const std::string text =
        words.context_over_file ? words.open_context + display_path(archive) : std::string(words.open_context);
    // The handler is still active here, so the lambda can rethrow the current exception;
    // with_context then nests it under `text`.
    with_context(text, [] { rethrow_as_io(); });
  }
  return nullptr;  // not reached: every failure above is thrown
}

}  // namespace morvane::cli
