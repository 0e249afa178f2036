#include <sys/stat.h>

#include <iostream>

#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/foreign_output.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "cli/vault.h"

namespace morvane::cli {

namespace {

// Writes a foreign format: fixed settings per kind, no password, no parity.
void compress_foreign(const fs::path& output, ArchiveKind kind, const std::vector<fs::path>& inputs) {
  std::cout << "Creating archive: " << display_path(output) << " (" << kind_name(kind) << ")\n";
  Stopwatch timer;
  switch (kind) {
    case ArchiveKind::Gz:
    case ArchiveKind::Bz2:
    case ArchiveKind::Xz:
      if (inputs.size() > 1) {
        std::string k(kind_name(kind));
        fail("Multiple files require .tar." + k + " instead of ." + k);
      }
      break;
    default:
      break;
  }
  switch (kind) {
    case ArchiveKind::Zip:
      compress_zip(output, inputs);
      break;
    case ArchiveKind::SevenZ:
      compress_7z(output, inputs);
      break;
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz:
    case ArchiveKind::TarBz2:
    case ArchiveKind::TarXz:
      compress_tar(kind, output, inputs);
      break;
    case ArchiveKind::Gz:
    case ArchiveKind::Bz2:
    case ArchiveKind::Xz:
      compress_stream(kind, output, inputs);
      break;
    case ArchiveKind::Mrvn:
    case ArchiveKind::Rar:
    case ArchiveKind::Br:
    case ArchiveKind::TarBr:
      fail("Unsupported output format: " + std::string(kind_name(kind)));
  }
  struct stat st;
  if (::stat(output.c_str(), &st) != 0) fail_errno(errno);
  std::cout << "\n=== Compression Complete ===\n"
            << "  Output size: " << st.st_size << " bytes\n"
            << "  Time:        " << format_duration(timer.elapsed(), 2) << "\n";
}

}  // namespace

void cli_compress(commands::Compress& args) {
  std::vector<fs::path> inputs = args.input;
  inputs.insert(inputs.end(), args.inputs.begin(), args.inputs.end());
  if (inputs.empty()) fail("No input files or directories specified (pass via -i/--input or as positional arguments)");

  auto password = read_password(std::move(args.password), args.password_stdin);
  const ArchiveKind kind = detect_archive_kind(args.output);
  if (kind != ArchiveKind::Mrvn) {
    if (password) fail("Encryption (--password) is only supported for .mrvn archives");
    if (args.ecc) fail("Error correction (--ecc) is only supported for .mrvn archives");
    compress_foreign(args.output, kind, inputs);
    return;
  }
  refuse_vault_under_foreign_name(args.output);
  compress_vault(args, inputs, password);
}

}  // namespace morvane::cli
