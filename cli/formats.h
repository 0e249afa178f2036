// Where each archive format plugs into the console program.
//
// The subcommands dispatch on ArchiveKind in one switch each (list.cpp,
// test.cpp, extract.cpp, compress.cpp). A format adds its handlers in a file
// of its own (cli/zip.cpp, cli/sevenz.cpp, cli/rar.cpp, cli/tar.cpp,
// cli/stream.cpp) with the signatures below, and replaces the `not_built`
// line of its kind in each switch by a call. A kind whose handler is not
// built answers with a clear error and status 1, never with silent success.
//
// Handlers print only what their subcommand prints per entry, throw on the
// first failure (with context naming the entry), and never hold a whole
// entry or stream in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/detect.h"
#include "cli/password.h"

namespace morvane::cli {

namespace fs = std::filesystem;

// Receives one listing row: the entry's name and its size. Directory
// entries are never rows.
using ListSink = std::function<void(std::string_view name, uint64_t size)>;

// Fills `buffer` with the next bytes of an entry; 0 at its end. Throws on
// damage (checksum mismatch, truncated data) once the damage is known.
using EntrySource = std::function<size_t(std::span<uint8_t> buffer)>;

// Receives the next bytes of an entry from a format that pushes its data.
using EntrySink = std::function<void(std::span<const uint8_t> data)>;

// The output folder of one extraction. Entries are created below it without
// following any symbolic link already present there, each written to a
// temporary name beside its target and renamed over it only when complete,
// so a damaged entry never replaces a file that was there before; the
// archive being read is never overwritten.
class ExtractTarget {
 public:
  // Creates `out_dir` (with missing parents) and opens it.
  ExtractTarget(const fs::path& out_dir, const fs::path& archive);
  ~ExtractTarget();
  ExtractTarget(const ExtractTarget&) = delete;
  ExtractTarget& operator=(const ExtractTarget&) = delete;

  // The safe path below the output folder for an entry name (backslashes
  // become slashes, then the engine's sanitizer), or nothing to skip it.
  std::optional<fs::path> entry_output_path(std::string_view name) const;
  // Creates a folder (with missing levels) below the output folder.
  void make_dir(const fs::path& rel);
  // Writes one file from `source`; failures name the entry.
  void write_entry_file(const fs::path& rel, const EntrySource& source);
  // The same for formats that push their data: `produce` hands the entry's
  // bytes, block by block, to the sink it is given.
  void write_entry_stream(const fs::path& rel, const std::function<void(const EntrySink&)>& produce);

  const fs::path& out_dir() const { return out_dir_; }

 private:
  int open_parent(const fs::path& rel, bool create);
  fs::path out_dir_;
  int dir_fd_ = -1;
  uint64_t archive_dev_ = 0, archive_ino_ = 0;
  bool archive_known_ = false;
};

// Raised when a kind's handler is not built into this program.
[[noreturn]] void not_built(ArchiveKind kind, std::string_view action);

// The final line of every successful verification.
void print_verification_succeeded(std::chrono::nanoseconds elapsed);

// ---- Per-format handlers (each defined in its format's file) ----

// ZIP (cli/zip.cpp)
void list_zip(const fs::path& archive, const ListSink& row);
void test_zip(const fs::path& archive);  // "Verifying {} entries...", then "  ✓ {}" per file
uint64_t extract_zip(const fs::path& archive, ExtractTarget& target);
void compress_zip(const fs::path& output, const std::vector<fs::path>& inputs);

// 7z (cli/sevenz.cpp)
void list_7z(const fs::path& archive, const std::optional<Secret>& password, const ListSink& row);
void test_7z(const fs::path& archive, const std::optional<Secret>& password);  // "  ✓ {}" per file
uint64_t extract_7z(const fs::path& archive, ExtractTarget& target, const std::optional<Secret>& password);
void compress_7z(const fs::path& output, const std::vector<fs::path>& inputs);

// RAR (cli/rar.cpp)
void list_rar(const fs::path& archive, const std::optional<Secret>& password, const ListSink& row);
void test_rar(const fs::path& archive, const std::optional<Secret>& password);  // "  ✓ {}" per file
uint64_t extract_rar(const fs::path& archive, ExtractTarget& target, const std::optional<Secret>& password);

// The tar family (cli/tar.cpp): kind is Tar, TarGz, TarBz2 or TarXz.
void list_tar(ArchiveKind kind, const fs::path& archive, const ListSink& row);
void test_tar(ArchiveKind kind, const fs::path& archive);  // "  ✓ {}" per non-folder entry
uint64_t extract_tar(ArchiveKind kind, const fs::path& archive, ExtractTarget& target);
void compress_tar(ArchiveKind kind, const fs::path& output, const std::vector<fs::path>& inputs);

// Single compressed streams (cli/stream.cpp): kind is Gz, Bz2 or Xz. Listing
// counts the decoded bytes while decoding, in bounded memory.
void list_stream(ArchiveKind kind, const fs::path& archive, const ListSink& row);
uint64_t extract_stream(ArchiveKind kind, const fs::path& archive, ExtractTarget& target);
void compress_stream(ArchiveKind kind, const fs::path& output, const std::vector<fs::path>& inputs);

}  // namespace morvane::cli
