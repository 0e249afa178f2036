// The console program's kinds: the formats its detection knows (the
// shared detection of formats/registry.h, console scope).
//
// Detection looks at the first 8 bytes (the vault magic wins over any name),
// then at compound suffixes such as ".tar.gz" (case-sensitive), then at the
// extension (any case), and last at up to 8 KiB of content. It never fails: a
// file nothing identifies, or one that cannot be read, is taken as a vault,
// and the vault reader then reports the real problem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace morvane::cli {

enum class ArchiveKind : uint8_t {
  Mrvn,
  TarGz,
  TarBz2,
  TarXz,
  TarBr,
  Zip,
  SevenZ,
  Rar,
  Tar,
  Gz,
  Xz,
  Bz2,
  Br,
};

// "mrvn", "tar.gz", "7z", ...
std::string_view kind_name(ArchiveKind kind);

ArchiveKind detect_archive_kind(const std::filesystem::path& path);

// The content test alone, over the first bytes of a file.
ArchiveKind detect_kind_from_content(std::span<const uint8_t> head);

}  // namespace morvane::cli
