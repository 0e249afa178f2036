#include "cli/detect.h"

#include <string>

#include "formats/registry.h"

namespace morvane::cli {

namespace {

constexpr std::pair<std::string_view, ArchiveKind> kKinds[] = {
    {"mrvn", ArchiveKind::Mrvn},    {"tar.gz", ArchiveKind::TarGz}, {"tar.bz2", ArchiveKind::TarBz2},
    {"tar.xz", ArchiveKind::TarXz}, {"tar.br", ArchiveKind::TarBr}, {"zip", ArchiveKind::Zip},
    {"7z", ArchiveKind::SevenZ},    {"rar", ArchiveKind::Rar},      {"tar", ArchiveKind::Tar},
    {"gz", ArchiveKind::Gz},        {"xz", ArchiveKind::Xz},        {"bz2", ArchiveKind::Bz2},
    {"br", ArchiveKind::Br},
};

ArchiveKind kind_of(const formats::FormatInfo& f) {
  for (const auto& [name, kind] : kKinds)
    if (name == f.name) return kind;
  return ArchiveKind::Mrvn;
}

}  // namespace

std::string_view kind_name(ArchiveKind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return name;
  return "mrvn";
}

ArchiveKind detect_kind_from_content(std::span<const uint8_t> head) {
  return kind_of(formats::detect_format_from_content(head, formats::Scope::Console));
}

ArchiveKind detect_archive_kind(const std::filesystem::path& path) {
  return kind_of(formats::detect_format(path, formats::Scope::Console));
}

}  // namespace morvane::cli
