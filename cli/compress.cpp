/*
 * Gathers the inputs of the compress subcommand, settles the password, and lets the detected kind
 * of the output name choose between the vault writer and the shared writer table. Options that
 * only a vault can honour are refused before a foreign writer starts.
 */
#include <sys/stat.h>

#include <iostream>
#include <optional>
#include <string_view>

#include "cli/commands.h"
#include "cli/detect.h"
#include "cli/errors.h"
#include "cli/foreign_output.h"
#include "cli/formats.h"
#include "cli/interrupt.h"
#include "cli/text.h"
#include "cli/vault.h"
#include "formats/registry.h"
#include "formats/writers.h"

namespace morvane::cli {

namespace {

// Writes a foreign format through the shared writer table: fixed settings
// per format, no password, no parity. The console writes only what it reads.
void compress_foreign(const fs::path& output, const formats::FormatInfo& kind, const std::vector<fs::path>& inputs) {
  std::cout << "Creating archive: " << display_path(output) << " (" << kind.name << ")\n";
  const formats::WriterInfo* writer = formats::find_writer(kind.name);
  if (!writer || kind.console != formats::ConsoleUse::Read)
    fail("Unsupported output format: " + std::string(kind.name));
  Stopwatch timer;
  formats::WriteRequest request;
  request.inputs = inputs;
  request.output = output;
  request.link_left_out = warn_link_left_out;
  std::optional<TempGuard> guard;
  // The writer reports its temporary file through this callback, and the guard then holds that
  // path. If write_archive throws, release() is skipped and the guard is destroyed still holding
  // it. The guard is captured by reference, so it must outlive the call.
  request.on_temporary = [&guard](const fs::path& temp) { guard.emplace(temp); };
  formats::write_archive(*writer, request);
  if (guard) guard->release();
  struct stat st;
  if (::stat(output.c_str(), &st) != 0) fail_errno(errno);
  std::cout << "\n=== Compression Complete ===\n"
            << "  Output size: " << st.st_size << " bytes\n"
            << "  Time:        " << format_duration(timer.elapsed(), 2) << "\n";
}

}  // namespace

void cli_compress(commands::Compress& args) {
  // Inputs given with -i come first, whatever the order typed: "p -i q" yields q, p.
  std::vector<fs::path> inputs = args.input;
  inputs.insert(inputs.end(), args.inputs.begin(), args.inputs.end());
  if (inputs.empty()) fail("No input files or directories specified (pass via -i/--input or as positional arguments)");

  // Moves the password out of args, so later code must use this local and not args.password.
  auto password = read_password(std::move(args.password), args.password_stdin);
  const formats::FormatInfo& kind = detect_archive_kind(args.output);
  // Compares addresses, not names: detection returns references to catalogue rows.
  if (&kind != &formats::vault_format()) {
    if (password) fail("Encryption (--password) is only supported for .mrvn archives");
    if (args.ecc) fail("Error correction (--ecc) is only supported for .mrvn archives");
    compress_foreign(args.output, kind, inputs);
    return;
  }
  refuse_vault_under_foreign_name(args.output);
  compress_vault(args, inputs, password);
}

}  // namespace morvane::cli
