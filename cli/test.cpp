#include <iostream>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "cli/vault.h"

namespace morvane::cli {

void print_verification_succeeded(std::chrono::nanoseconds elapsed) {
  std::cout << "\n=== Verification Succeeded: All files 100% intact (" << format_duration(elapsed, 2) << ") ===\n";
}

void cli_test(const fs::path& archive, const std::optional<Secret>& password) {
  const ArchiveKind kind = detect_archive_kind(archive);
  std::cout << "Testing archive integrity: " << display_path(archive) << " (" << kind_name(kind) << ")\n";
  Stopwatch timer;
  switch (kind) {
    case ArchiveKind::Mrvn:
      test_vault(archive, password);
      break;
    case ArchiveKind::Zip:
      test_zip(archive);
      break;
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz:
    case ArchiveKind::TarBz2:
    case ArchiveKind::TarXz: test_tar(kind, archive); break;
    case ArchiveKind::SevenZ:
      test_7z(archive, password);
      break;
    case ArchiveKind::Rar:
      test_rar(archive, password);
      break;
    case ArchiveKind::Gz:
    case ArchiveKind::Xz:
    case ArchiveKind::Bz2:
    case ArchiveKind::Br:
    case ArchiveKind::TarBr:
      std::cout << "Verification is not supported for format: " << kind_name(kind) << "\n";
      return;
  }
  print_verification_succeeded(timer.elapsed());
}

}  // namespace morvane::cli
