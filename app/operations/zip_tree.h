// Packing files and folders into a ZIP archive being written: the walk that
// the self-extractor's payload and the ZIP add command share.
//
// A folder input is stored under its own name ("site/css/a.css" for the
// folder site), depth first, names in byte order so the same tree always
// gives the same archive. Links below a folder are not followed, and items
// that cannot be read during the walk are passed over; links, FIFOs,
// devices and sockets are never packed. Inputs that do not exist are passed
// over. Files whose identity is excluded (the archive being written, its
// temporary) are never read, so an output inside an input folder cannot
// swallow itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "formats/zip/writer.h"

namespace morvane::app {

using FileIdentity = std::pair<dev_t, ino_t>;

// The identity of an existing path (links followed), if any.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

class ZipTreeBuilder {
 public:
  // Without `dir_options` folders get no entries of their own.
  ZipTreeBuilder(formats::zip::ZipWriter& zip, std::set<FileIdentity> excluded,
                 formats::zip::ZipEntryOptions file_options, std::optional<formats::zip::ZipEntryOptions> dir_options)
      : zip_(zip),
        excluded_(std::move(excluded)),
        file_options_(std::move(file_options)),
        dir_options_(std::move(dir_options)) {}

  // Throws the system's text when a file cannot be opened or read, and the
  // writer's FormatError when an entry cannot be started (a taken name).
  void add_input(const std::filesystem::path& input);

  bool any_input() const { return any_input_; }
  uint64_t file_count() const { return file_count_; }
  uint64_t total_size() const { return total_size_; }

 private:
  void walk(const std::filesystem::path& dir, const std::string& name);
  void add_file(const std::filesystem::path& path, const std::string& name, const struct stat& st);

  formats::zip::ZipWriter& zip_;
  std::set<FileIdentity> excluded_;
  formats::zip::ZipEntryOptions file_options_;
  std::optional<formats::zip::ZipEntryOptions> dir_options_;
  bool any_input_ = false;
  uint64_t file_count_ = 0;
  uint64_t total_size_ = 0;
};

}  // namespace morvane::app
