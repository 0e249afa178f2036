// The console program's detection: the shared detection of
// formats/registry.h, console scope. It answers one of the catalogue's
// rows whose console use is not None (the vault's for any other).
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

#include "formats/format_row.h"

namespace morvane::cli {

const formats::FormatInfo& detect_archive_kind(const std::filesystem::path& path);

// The content test alone, over the first bytes of a file.
const formats::FormatInfo& detect_kind_from_content(std::span<const uint8_t> head);

}  // namespace morvane::cli
