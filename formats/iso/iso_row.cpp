/*
 * Ties the ISO reader into the format catalogue: one constant row joins its names, its signature
 * check and an adapter that opens it.
 */
#include "formats/iso/iso.h"

namespace morvane::formats::iso {
namespace {

using namespace use;

// The options are ignored; an image without a primary descriptor already throws here, as the
// reader's constructor scans the descriptors.
std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) { return open_iso(p); }

constexpr FormatName kNames[] = {
    {"iso",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | NotWritten,
     {19, "application/x-cd-image", "ISO 9660 Disc Image"},
     "Disc Image (ISO)",
     "Disc Image (ISO)",
     20,
     20},
};

}  // namespace

// Initialised at compile time, so other files' start-up code never sees it half filled; the
// header's extern declaration gives this const external linkage.
constinit const FormatInfo kIsoFormat = {.name = "iso",
                                         .names = kNames,
                                         .sniff = sniff_iso,
                                         .open = open,
                                         .family = "disc",
                                         .window = {.chunks = 1},
                                         .looks = {.badge_color = "#ea580c", .badge_icon = "compressed"}};

}  // namespace morvane::formats::iso
