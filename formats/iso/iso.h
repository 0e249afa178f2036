// ISO 9660 images (CD and DVD file systems), with Rock Ridge and Joliet
// names.
//
// The volume descriptors from sector 16 on are scanned for the primary
// descriptor (required, with 2048-byte logical blocks) and a Joliet
// supplementary descriptor. Names come from Rock Ridge when the primary tree
// carries it, else from Joliet, else from the plain identifiers (version
// suffix ";N" and one trailing "." removed). The tree is walked depth first
// in record order with an explicit stack: every directory is yielded before
// what it holds. A directory extent met twice (a loop or a shared
// directory), a tree deeper than kMaxDepth and data outside the image are
// errors. Files recorded in several extents (over 4 GiB) are one entry.
//
// The work of one walk is bounded by the image's own size: directories,
// Rock Ridge continuation areas and file data each count against it, files
// that repeat an earlier file's extent (hard links) against a second
// allowance of the image's size plus kRepeatSlack. An image that claims
// more fails with a Limit error before a listing or an extraction can make
// much more of it than it holds.
//
// A file of several names is a File under the first name met and a
// Hardlink to that name, with the same size and data, under each later one.
// Names are one file where they read the same bytes (one run of the image,
// of one size) and nothing recorded tells them apart: Rock Ridge's file
// serial number and mode where it gives them, and the recorded time. A
// serial number alone is no proof (a writer may repeat one, a crafted image
// lie) and would give a name another file's content; files that share
// their data but are files of their own (content stored once) differ in
// what Rock Ridge says of them, and Rock Ridge's link count of 1 rules a
// name out. An empty file is never a link. Up to kMaxLinkedFiles first
// names are kept; names of files past that come out as files of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::iso {

// Its row of the format catalogue.
extern const FormatInfo kIsoFormat;

inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kMaxExtentsPerFile = 4096;
inline constexpr size_t kMaxDescriptors = 256;
inline constexpr size_t kMaxContinuations = 64;  // Rock Ridge continuation areas per record
inline constexpr size_t kMaxNameBytes = 255;     // one Rock Ridge name, continuations joined
inline constexpr size_t kMaxPathBytes = 32767;   // a whole path
inline constexpr uint64_t kContinuationSlack = 1 << 20;
inline constexpr uint64_t kRepeatSlack = 64ull << 20;
inline constexpr size_t kMaxLinkedFiles = 1 << 16;  // files of several names whose first name is kept

enum class NameSource { RockRidge, Joliet, Plain };

class IsoReader final : public ArchiveReader {
 public:
  // Opens the image at `path` and reads its volume descriptors. Throws
  // FormatError (Corrupt for a missing primary descriptor or a damaged
  // directory, Unsupported for a logical block size other than 2048) or the
  // file's own open error.
  explicit IsoReader(const std::filesystem::path& path);
  ~IsoReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;

  NameSource name_source() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<ArchiveReader> open_iso(const std::filesystem::path& path);

// True when `head` holds "CD001" at the first volume descriptor (offset
// 32769; give at least 32774 bytes).
bool sniff_iso(std::span<const uint8_t> head);

}  // namespace morvane::formats::iso
