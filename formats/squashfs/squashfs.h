// SquashFS 4.0 images over libsquashfs (squashfs-tools-ng): gzip, xz, LZ4,
// Zstandard and uncompressed blocks (and whatever else the library was built
// with).
//
// The tree is walked one directory listing at a time: a directory's entries
// come out in listing order, each subdirectory as a Directory entry when it
// is met, and its contents after the listing it sits in is done. Only the
// directories still to visit are held, never the whole tree. A directory
// listing met twice (a loop or a shared directory), a tree deeper than
// kMaxDepth and names that are empty, "." or "..", or hold "/" are errors.
// Symbolic links are Symlink entries; devices, FIFOs and sockets are Other.
// The root itself is not an entry.
//
// A file of several names (one inode that several listings lead to) is a
// File under the first name met and a Hardlink to that name, with the same
// size and data, under each later one. Only inodes that record more than
// one link are remembered, up to kMaxLinkedFiles of them; names of files
// past that come out as files of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::squashfs {

// Its row of the format catalogue.
extern const FormatInfo kSquashfsFormat;

inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kMaxPending = 1 << 20;       // directories waiting to be walked
inline constexpr size_t kMaxPathBytes = 32767;       // a whole path
inline constexpr uint64_t kMaxFileBlocks = 1 << 24;  // one file's block list (64 MiB)
inline constexpr uint32_t kMaxLinkTarget = 65535;
inline constexpr size_t kMaxLinkedFiles = 1 << 16;  // files of several names whose first name is kept
inline constexpr uint32_t kMaxFragments = 1 << 22;  // the table the library loads whole (64 MiB)
// Each thread reading file data loads the fragment table again: images
// with a larger one are read on one thread.
inline constexpr uint32_t kMaxForkFragments = 1 << 16;  // 1 MiB

class SquashfsReader final : public ArchiveReader {
 public:
  // Opens the image at `path`. A file that cannot be loaded as an image
  // throws FormatError "Failed to read SquashFS image: {}"; the file's own
  // open error passes through.
  explicit SquashfsReader(const std::filesystem::path& path);
  ~SquashfsReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  // Files decode apart from each other, so extraction reads them on
  // several threads through forks that share the image's file.
  std::optional<uint64_t> part() override;
  std::unique_ptr<ArchiveReader> fork() override;

  // The compressor's name ("gzip", "xz", "lz4", "zstd"...).
  std::string compressor() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<ArchiveReader> open_squashfs(const std::filesystem::path& path);

}  // namespace morvane::formats::squashfs
