// How the console reads an archive, for every format it reads, the vault
// included: the reading itself is the shared loops of formats/loops.h over
// formats/registry.h; what differs is only the words it shows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/password.h"
#include "formats/archive.h"
#include "formats/registry.h"

namespace morvane::cli {

using formats::ConsoleWords;

// How the console reads a detected format: its own reader and words, or,
// for a kind the console only names, the vault's reader (which refuses it,
// naming the real problem) without the vault's words over it.
struct ConsoleRead {
  const formats::FormatInfo* format = nullptr;  // whose reader opens it
  const ConsoleWords* words = nullptr;
  bool named_only = false;
};
ConsoleRead console_read(const formats::FormatInfo& detected);

// The format the console reads `archive` as. A file named for a format the
// console does not read (a disk image, a cabinet, a .tar.zst) is refused by
// that name: decoded by its first bytes it would come out as something else.
const formats::FormatInfo& console_format(const std::filesystem::path& archive);

// Opens the archive; an engine I/O error is the bare system error. With
// `in_context` (test and extract) the format's open context goes over the
// failure.
std::unique_ptr<formats::ArchiveReader> console_open(const ConsoleRead& how, const std::filesystem::path& archive,
                                                     const std::optional<Secret>& password, bool in_context);

}  // namespace morvane::cli
