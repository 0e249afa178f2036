// OLE compound file reading (Windows Installer packages, old Office files)
// over libgsf.
//
// Every stream is one entry; storages appear only in the paths of the
// streams below them. The walk is depth-first from the root, siblings in
// the order the library gives them. Entry paths are the storage and stream
// names joined by "/" (the stored names are UTF-16, converted to UTF-8 by
// the library; no other decoding, so the table-stream names of installer
// packages stay as stored). A storage's name with a "/" in it is kept as it
// is: the shared extraction path sanitizes every name.
//
// Faults throw FormatError: Corrupt with "Failed to open OLE/MSI container:
// {}" for a file that is not a readable compound file, Corrupt for a stream
// that cannot be read, Limit for trees beyond the named limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::cfb {

// Its row of the format catalogue: Windows Installer packages.
extern const FormatInfo kMsiFormat;

// Limits on what a hostile directory can declare.
inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kMaxEntries = 1'000'000;

// The compound file signature D0 CF 11 E0 A1 B1 1A E1.
bool sniff_cfb(std::span<const uint8_t> head);

std::unique_ptr<ArchiveReader> open_cfb(const std::filesystem::path& path);
// The bytes must outlive the reader.
std::unique_ptr<ArchiveReader> open_cfb(std::span<const uint8_t> bytes);

}  // namespace morvane::formats::cfb
