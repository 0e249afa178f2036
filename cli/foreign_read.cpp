#include "cli/foreign_read.h"

#include <iostream>

#include "base/io.h"
#include "cli/errors.h"
#include "cli/text.h"

namespace morvane::cli {

namespace {

constexpr ConsoleWords kWords[] = {
    {"zip", "Failed to read ZIP archive", "ZIP"},
    {"7z", "Failed to read 7z archive", "7z"},
    {"rar", "Failed to open RAR archive", "RAR"},
    {"tar", nullptr, "TAR"},
    {"tar.gz", nullptr, "TAR"},
    {"tar.bz2", nullptr, "TAR"},
    {"tar.xz", nullptr, "TAR"},
    {"gz", nullptr, "gz"},
    {"xz", nullptr, "xz"},
    {"bz2", nullptr, "bz2"},
};

}  // namespace

const ConsoleWords* console_words(const formats::FormatInfo& format) {
  if (format.console != formats::ConsoleUse::Read) return nullptr;
  for (const ConsoleWords& w : kWords)
    if (w.kind == format.name) return &w;
  return nullptr;
}

const formats::FormatInfo& console_format(const std::filesystem::path& archive) {
  const formats::FormatInfo& format = formats::detect_format(archive, formats::Scope::Console);
  if (format.console == formats::ConsoleUse::None) {
    throw CliError("Unsupported archive format: " + std::string(format.name) +
                   " (the console program does not read it; open it in the window program)");
  }
  return format;
}

std::unique_ptr<formats::ArchiveReader> open_foreign(const formats::FormatInfo& format,
                                                     const std::filesystem::path& archive,
                                                     const std::optional<Secret>& password, const char* context) {
  formats::OpenOptions options;
  if (password) options.password = password->str();
  options.warning = [shown = display_path(archive)](const std::string& message) {
    std::cerr << "Warning: " << shown << ": " << message << "\n";
  };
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
    if (options.password) base::secure_wipe(options.password->data(), options.password->size());
    throw;
  }
  if (options.password) base::secure_wipe(options.password->data(), options.password->size());
  return reader;
}

}  // namespace morvane::cli
