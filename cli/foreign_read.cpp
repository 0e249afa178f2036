#include "cli/foreign_read.h"

#include "cli/errors.h"
#include "engine/io.h"

namespace morvane::cli {

namespace {

constexpr ConsoleWords kWords[] = {
    {"zip", "Failed to read ZIP archive", "ZIP", true},
    {"7z", "Failed to read 7z archive", "7z", true},
    {"rar", "Failed to open RAR archive", "RAR", true},
    {"tar", nullptr, "TAR", true},
    {"tar.gz", nullptr, "TAR", true},
    {"tar.bz2", nullptr, "TAR", true},
    {"tar.xz", nullptr, "TAR", true},
    {"gz", nullptr, "gz", false},
    {"xz", nullptr, "xz", false},
    {"bz2", nullptr, "bz2", false},
};

}  // namespace

const ConsoleWords* console_words(const formats::FormatInfo& format) {
  if (format.console != formats::ConsoleUse::Read) return nullptr;
  for (const ConsoleWords& w : kWords)
    if (w.kind == format.name) return &w;
  return nullptr;
}

std::unique_ptr<formats::ArchiveReader> open_foreign(const formats::FormatInfo& format,
                                                     const std::filesystem::path& archive,
                                                     const std::optional<Secret>& password, const char* context) {
  formats::OpenOptions options;
  if (password) options.password = password->str();
  auto open = [&] {
    try {
      return formats::open_archive(format, archive, options);
    } catch (...) {
      rethrow_as_io();
    }
  };
  std::unique_ptr<formats::ArchiveReader> reader;
  try {
    reader = context ? with_context(context, open) : open();
  } catch (...) {
    if (options.password) vault::secure_wipe(options.password->data(), options.password->size());
    throw;
  }
  if (options.password) vault::secure_wipe(options.password->data(), options.password->size());
  return reader;
}

}  // namespace morvane::cli
