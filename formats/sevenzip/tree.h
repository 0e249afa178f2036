// Building a 7z archive from files and folders on disk.
//
// Only files become entries (with their modification, creation and access
// times); folders exist in the archive only as prefixes of file names, so an
// empty folder leaves no trace. The archive is written to a temporary file
// beside the output and renamed over it only when complete, so a failure
// leaves the output as it was.
#pragma once

#include <atomic>
#include <filesystem>
#include <vector>

#include "formats/sevenzip/writer.h"

namespace morvane::formats::sevenzip {

struct SevenZipTreeOptions {
  // Entry names of a folder's files start with the folder's own name
  // ("photos/2024/a.jpg"); when false they are relative to it ("2024/a.jpg").
  bool folder_name_in_entries = true;
  // The files of one folder input share solid blocks (each under the
  // writer's block limit); otherwise every file is a block of its own.
  bool solid_folders = false;
  // Links met inside a folder are skipped; otherwise they are opened as
  // files (a link to a file stores its content, a link to a folder fails).
  bool skip_links_in_folders = false;
  // Checked before each input; a set flag stops with "Compression cancelled by user".
  const std::atomic<bool>* cancel = nullptr;
  WriterOptions writer;
};

// Writes `inputs` (files and folders, in order) into a new 7z at `output`.
// A file input is one entry under its last path component. Folder contents
// are taken depth first in listing order. Errors pass through as they are:
// the system's I/O errors (naming the path) and the writer's FormatErrors.
void write_7z_archive(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                      const SevenZipTreeOptions& options = {});

}  // namespace morvane::formats::sevenzip
