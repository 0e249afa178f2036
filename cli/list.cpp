#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/text.h"
#include "cli/vault.h"

namespace morvane::cli {

namespace {

struct Row {
  std::string name;
  uint64_t size;
};

}  // namespace

void cli_list(const std::optional<Secret>& password, const fs::path& archive) {
  std::cout << "Archive: " << display_path(archive) << " (" << kind_name(detect_archive_kind(archive)) << ")\n";

  std::vector<Row> rows;
  const ListSink sink = [&rows](std::string_view name, uint64_t size) { rows.push_back({std::string(name), size}); };
  const ArchiveKind kind = detect_archive_kind(archive);
  switch (kind) {
    case ArchiveKind::Mrvn:
    case ArchiveKind::TarBr:  // no reader of its own: the vault reader names the problem
    case ArchiveKind::Br:
      list_vault(archive, password, sink);
      break;
    case ArchiveKind::Zip:
      list_zip(archive, sink);
      break;
    case ArchiveKind::SevenZ:
      list_7z(archive, password, sink);
      break;
    case ArchiveKind::Rar:
      list_rar(archive, password, sink);
      break;
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz:
    case ArchiveKind::TarBz2:
    case ArchiveKind::TarXz: list_tar(kind, archive, sink); break;
    case ArchiveKind::Gz:
    case ArchiveKind::Xz:
    case ArchiveKind::Bz2: list_stream(kind, archive, sink); break;
  }

  std::string out = "\nArchive contents:\n\n";
  uint64_t total = 0;
  for (const auto& r : rows) {
    char size[32];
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
