// The format catalogue's order. Each row is exported by its format's folder;
// this list only decides where it stands. Order matters twice: compound
// endings are tried in this order, and so are the content signatures. The
// views of the names (the dialogs, the associations, the front end's
// tables) list them in this order too.
#include "formats/registry.h"

#include "formats/ar/ar.h"
#include "formats/cab/cab.h"
#include "formats/cfb/cfb.h"
#include "formats/cpio/cpio.h"
#include "formats/dmg/dmg.h"
#include "formats/iso/iso.h"
#include "formats/lha/lha.h"
#include "formats/rar/rar_reader.h"
#include "formats/rpm/rpm.h"
#include "formats/sevenzip/reader.h"
#include "formats/squashfs/squashfs.h"
#include "formats/streams/stream_reader.h"
#include "formats/tar/tar.h"
#include "formats/vault/vault_reader.h"
#include "formats/volume_set.h"
#include "formats/zip/reader.h"

namespace morvane::formats {

namespace {

constinit const FormatInfo* const kFormats[] = {
    // The vault first: detection falls back to it, and its magic decides
    // over every name.
    &vaultfmt::kVaultFormat,
    // Compressed tars before the single streams they end in: the front
    // end's views match ".tar.gz" before ".gz".
    &tar::kTarGzFormat,
    &tar::kTarBz2Format,
    &tar::kTarXzFormat,
    &tar::kTarBrFormat,
    &tar::kTarZstFormat,
    &tar::kTarLz4Format,
    // The formats told by a signature at their start, in the order their
    // content tests have always run (a ZIP file with "ustar" at 257 stays a
    // ZIP file).
    &zip::kZipFormat,
    &streams::kGzFormat,
    &streams::kXzFormat,
    &tar::kTarFormat,
    &rar::kRarFormat,
    &streams::kBz2Format,
    &sevenzip::kSevenZipFormat,
    &streams::kBrFormat,
    &streams::kZstFormat,
    &streams::kLz4Format,
    &streams::kLzmaFormat,
    // Only cpio and ISO 9660 are told by their content; the rest by name.
    &cpio::kCpioFormat,
    &iso::kIsoFormat,
    &ar::kDebFormat,
    &ar::kArFormat,
    &rpm::kRpmFormat,
    // The window program's own readers, reached through weak references.
    &squashfs::kSquashfsFormat,
    &lha::kLhaFormat,
    &cab::kCabFormat,
    &cfb::kMsiFormat,
    &dmg::kDmgFormat,
    // The first volume of a split set: joined, then read by its own kind.
    &kVolumeSetFormat,
    // Not read at all: named only so that nothing is written under them.
    &streams::kLzipFormat,
    &streams::kCompressFormat,
};

}  // namespace

std::span<const FormatInfo* const> registered_formats() { return kFormats; }

const FormatInfo& vault_format() { return vaultfmt::kVaultFormat; }

}  // namespace morvane::formats
