// Microsoft cabinet reading over libmspack.
//
// Entries come in folder order, each folder's files in the order of their
// place in it, with "\" in stored names turned into "/". Names not flagged as UTF-8 are
// ISO-8859-1 and are converted. Every file is read from its own place in
// its folder, so two entries under one name each deliver their own data.
// Block checksums are checked by the library while a folder is decoded.
// Cabinets that continue into another file are not joined: the files that
// span cabinets fail when read.
//
// Faults throw FormatError: Corrupt for damaged headers, data and
// checksums and for the files past the point where a folder's files claim
// more than its blocks can hold (one range repeated under many names),
// Unsupported for an unknown compression method, Limit when the
// library runs out of its memory or when files that overlap or leave gaps
// make it decode more than 256 MiB of a folder for no file; a failing
// source stays the engine's I/O error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/archive.h"
#include "formats/format_row.h"
#include "formats/zip/reader.h"

namespace morvane::formats::cab {

// Its row of the format catalogue.
extern const FormatInfo kCabFormat;

// The cabinet signature "MSCF" followed by a zero reserved field.
bool sniff_cab(std::span<const uint8_t> head);

std::unique_ptr<ArchiveReader> open_cab(const std::filesystem::path& path);
std::unique_ptr<ArchiveReader> open_cab(std::unique_ptr<zip::ZipSource> source);

}  // namespace morvane::formats::cab
