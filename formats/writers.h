// The writers of the foreign formats, in one table: which format names can
// be written, and the one road every write takes.
//
// write_archive() walks the inputs once (formats/walk.h), writes the archive
// under a unique temporary name beside the output and renames it over the
// output only when complete: a failed or cancelled write leaves an existing
// file as it was and nothing under either name. The archive being written is
// never read as one of its inputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_fwd.h"
#include "formats/walk.h"

namespace morvane::formats {

struct WriteRequest {
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path output;
  // Only for writers that encrypt (ZIP's AES-256); an empty password is
  // refused, never used as a key.
  std::optional<std::string> password;
  // Folders are filtered by the ignore rules (formats/ignore.h).
  bool ignore_rules = false;
  // Told of each link below a folder input that the archive leaves out.
  std::function<void(const std::filesystem::path& link)> link_left_out;
  // Checked between entries; a set flag stops with "Compression cancelled
  // by user" and nothing is left behind.
  const std::atomic<bool>* cancel = nullptr;
  // Bytes of the input files stored so far, and their total.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Told the temporary's path as soon as it exists (for a caller that must
  // remove it when the process is interrupted).
  std::function<void(const std::filesystem::path& temporary)> on_temporary;
};

struct WriterInfo {
  std::string_view format;  // "zip", "7z", "tar", "tar.gz", ..., "gz", "zst"
  bool encrypts;            // takes a password
  bool single_stream;       // one file's bytes, no names: exactly one input file
  // Writes the walked items (none for a single stream) into `file`.
  void (*write)(const WriteRequest& request, const std::vector<WalkItem>& items, base::File& file);
};

std::span<const WriterInfo> archive_writers();
const WriterInfo* find_writer(std::string_view format);

// The writer format an output name selects: the format of the longest
// ending its file name has among the catalogue's output names (".tar.gz",
// ".tgz", ".zip", ...), compared without regard to case; "" when that
// format has no writer or no name fits.
std::string_view writer_format_for(const std::filesystem::path& output);

// Writes one archive. Throws base::ArchiveError (I/O, cancel, walk
// failures, each naming its path) or FormatError (the writer's own
// refusals); a single stream with more than one input fails with
// "Multiple files require .tar.{k} instead of .{k}".
void write_archive(const WriterInfo& writer, const WriteRequest& request);

}  // namespace morvane::formats
