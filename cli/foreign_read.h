// The console's words for the foreign formats it reads; the reading itself
// is the shared loops of formats/loops.h over formats/registry.h.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/password.h"
#include "formats/archive.h"
#include "formats/registry.h"

namespace morvane::cli {

struct ConsoleWords {
  std::string_view kind;
  const char* open_context;  // over a failure to open, for test and extract; null: none
  const char* entry_word;    // "Corrupted {} entry: {}"
};

// The words of a format the console reads with its own reader; nothing for
// the vault and for kinds it only names.
const ConsoleWords* console_words(const formats::FormatInfo& format);

// The format the console reads `archive` as. A file named for a format the
// console does not read (a disk image, a cabinet, a .tar.zst) is refused by
// that name: decoded by its first bytes it would come out as something else.
const formats::FormatInfo& console_format(const std::filesystem::path& archive);

// Opens a foreign archive; an engine I/O error is the bare system error,
// and `context` (when given) goes over any failure.
std::unique_ptr<formats::ArchiveReader> open_foreign(const formats::FormatInfo& format,
                                                     const std::filesystem::path& archive,
                                                     const std::optional<Secret>& password, const char* context);

}  // namespace morvane::cli
