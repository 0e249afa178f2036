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

#include "base/io.h"
#include "formats/sevenzip/writer.h"
#include "formats/walk.h"

namespace morvane::formats::sevenzip {

struct SevenZipTreeOptions {
  // The files of one folder input share solid blocks (each under the
  // writer's block limit); otherwise every file is a block of its own.
  bool solid_folders = false;
  // Checked before each file and between pieces of its data; a set flag
  // stops with "Compression cancelled by user".
  const std::atomic<bool>* cancel = nullptr;
  FileDone file_done;
  WriterOptions writer;
};

// Writes `inputs` (files and folders, in order, walked by formats/walk.h)
// into a new 7z at `output`. Errors pass through as they are: the system's
// I/O errors (naming the path) and the writer's FormatErrors.
void write_7z_archive(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                      const SevenZipTreeOptions& options = {});

// The same over walked items, into `file` from offset 0 (left incomplete on
// failure).
void write_7z_items(const std::vector<WalkItem>& items, base::File& file, const SevenZipTreeOptions& options = {});

}  // namespace morvane::formats::sevenzip
