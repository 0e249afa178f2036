// Apple disk image (UDIF) reading: the "koly" trailer, the property list's
// block tables and the block-run codecs are read here; the HFS+/HFSX and
// APFS file systems inside go through libfshfs and libfsapfs.
//
// The reader first offers the contents of the image's file system: the
// largest Apple_HFS/Apple_HFSX partition (by sector count, the later one on
// a tie), else the largest Apple_APFS one. The file-system library reads
// that partition through a handle that decodes only the runs it asks for,
// keeping a few decoded runs in memory; nothing is written to disk. When
// there is no such partition, it does not open as its file system, or it
// holds no file, the entries are instead one raw dump per partition, named
// "{name}.img" ("/" turned to "_") or "partition_{id}.img", in map order. A
// file system that opens but cannot be walked is an error.
//
// Every table is bounded before use: the trailer's offsets lie inside the
// file, the property list is capped and read as it is parsed (elements and
// depth bounded), each block run lies inside the data fork and inside its
// partition, runs go forward, no run decodes to more than kMaxRunBytes, and
// the partitions together declare at most kMaxImageBytes. A partition's CRC-32, where its table has one, is
// checked when the partition has been decoded to its end.
//
// Faults throw FormatError: Corrupt with "invalid DMG magic: expected 'koly'
// trailer", "invalid koly header: {}", "invalid plist: {}", "invalid block
// map: {}", "decompression error: {}", "HFS+ error: {}", "APFS error: {}";
// Unsupported with "unsupported: {}" (LZFSE runs, encrypted APFS volumes);
// Limit beyond the named limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "formats/archive.h"
#include "formats/dmg/dmg_limits.h"
#include "formats/format_row.h"
#include "formats/zip/reader.h"

namespace morvane::formats::dmg {

// Its row of the format catalogue.
extern const FormatInfo kDmgFormat;

struct OpenDmgOptions {
  // Offer the file system's entries when there is one; false gives the
  // partition dumps only.
  bool read_file_system = true;
};

std::unique_ptr<ArchiveReader> open_dmg(const std::filesystem::path& path, const OpenDmgOptions& options = {});
std::unique_ptr<ArchiveReader> open_dmg(std::unique_ptr<zip::ZipSource> source, const OpenDmgOptions& options = {});

}  // namespace morvane::formats::dmg
