#include <iostream>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "cli/vault.h"

namespace morvane::cli {

void cli_extract(const fs::path& archive, const fs::path& output, const std::optional<Secret>& password) {
  ArchiveKind kind = detect_archive_kind(archive);
  std::cout << "Extracting archive: " << display_path(archive) << " (" << kind_name(kind) << ")\n"
            << "To: " << display_path(output) << "\n";
  Stopwatch timer;
  ExtractTarget target(output, archive);

  uint64_t count = 0;
  kind = detect_archive_kind(archive);
  switch (kind) {
    case ArchiveKind::Mrvn:
      count = extract_vault(archive, target, password, true);
      break;
    case ArchiveKind::TarBr:  // no reader of its own: the vault reader names the problem
    case ArchiveKind::Br:
      count = extract_vault(archive, target, password, false);
      break;
    case ArchiveKind::Zip:
      count = extract_zip(archive, target);
      break;
    case ArchiveKind::SevenZ:
      count = extract_7z(archive, target, password);
      break;
    case ArchiveKind::Rar:
      count = extract_rar(archive, target, password);
      break;
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz:
    case ArchiveKind::TarBz2:
    case ArchiveKind::TarXz: count = extract_tar(kind, archive, target); break;
    case ArchiveKind::Gz:
    case ArchiveKind::Xz:
    case ArchiveKind::Bz2: count = extract_stream(kind, archive, target); break;
  }

  std::cout << "\n=== Extraction Complete ===\n"
            << "  Extracted " << count << " files\n"
            << "  Time: " << format_duration(timer.elapsed(), 2) << "\n";
}

}  // namespace morvane::cli
