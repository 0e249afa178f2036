#include "cli/vault.h"

namespace morvane::cli {

void list_vault(const fs::path&, const std::optional<Secret>&, const ListSink&) {
  not_built(ArchiveKind::Mrvn, "Listing");
}

void test_vault(const fs::path&, const std::optional<Secret>&) { not_built(ArchiveKind::Mrvn, "Testing"); }

uint64_t extract_vault(const fs::path&, ExtractTarget&, const std::optional<Secret>&, bool) {
  not_built(ArchiveKind::Mrvn, "Extracting");
}

void compress_vault(const commands::Compress&, const std::vector<fs::path>&, const std::optional<Secret>&) {
  not_built(ArchiveKind::Mrvn, "Writing");
}

}  // namespace morvane::cli
