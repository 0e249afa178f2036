// Building a ZIP archive from files and folders on disk: the entry options
// chosen per file, the folder walk, and the whole write into a temporary
// file beside the output that replaces it only when complete.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "formats/walk.h"
#include "formats/zip/writer.h"

namespace morvane::formats::zip {

// Files with these extensions (compared lower-cased) are already
// compressed: they are stored, everything else is deflated at level 9.
inline constexpr std::array<std::string_view, 17> STORED_EXTENSIONS = {"7z",  "gz",  "xz",   "jpg",  "png", "gif",
                                                                       "mp4", "mkv", "avi",  "mov",  "mp3", "zip",
                                                                       "rar", "bz2", "jpeg", "webp", "mrvn"};

// The text after the last '.' of the final component; none when that dot
// is the component's first character, for "." and "..", and when the path
// has no final component or the extension is not valid UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// Store or Deflate 9 by extension, the current time, default permissions,
// AES-256 when a password is given.
ZipEntryOptions zip_entry_options(const std::filesystem::path& path, const std::optional<std::string>& password);

// The name an input gets inside the archive: its last component (a trailing
// separator ignored), invalid UTF-8 replaced. Nothing for paths without one
// ("/", ".", "..").
std::optional<std::string> input_base_name(const std::filesystem::path& input);

struct ZipTreeOptions {
  std::optional<std::string> password;
  // Checked before each input and each walked item; a set flag stops the
  // write with "Compression cancelled by user".
  const std::atomic<bool>* cancel = nullptr;
  FileDone file_done;
};

// Writes `inputs` (files and folders, in order, walked by formats/walk.h)
// into a new ZIP at `output`. Every walked folder gets an entry of its own
// ("name/"), so empty folders survive. The archive is written to a
// temporary file beside `output` and renamed over it only on success, so a
// failure leaves `output` as it was. Errors pass through as they are: the
// system's I/O errors (naming the path), the writer's FormatErrors.
void write_zip_archive(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                       const ZipTreeOptions& options = {});

// What add_inputs_to_zip took.
struct AddedInputs {
  bool any_input = false;  // some input existed and was taken
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Adds `inputs` to an open writer as the packers that take what they can
// (a self-extractor's payload, files added to a ZIP archive) walk them
// (WalkOptions::take_what_can_be_read), `exclude` never read. Files get
// `file_options` with their size; folders an entry of their own only with
// `dir_options`, and a folder entry the writer refuses leaves the folder's
// files in place. Throws the system's text when a file cannot be opened or
// read, and the writer's FormatError when an entry cannot be started (a
// taken name).
AddedInputs add_inputs_to_zip(ZipWriter& zip, const std::vector<std::filesystem::path>& inputs,
                              std::vector<FileId> exclude, const ZipEntryOptions& file_options,
                              const std::optional<ZipEntryOptions>& dir_options);

// The same over walked items, into `file` from offset 0 (left incomplete on
// failure).
void write_zip_items(const std::vector<WalkItem>& items, base::File& file, const ZipTreeOptions& options = {});

}  // namespace morvane::formats::zip
