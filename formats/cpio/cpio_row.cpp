/*
 * Fills in cpio's row of the format catalogue, through which a file is matched by signature or
 * name and opened.
 */
#include "formats/cpio/cpio.h"

namespace morvane::formats::cpio {
namespace {

using namespace use;

// Gives open_cpio() the signature the row needs; the options have no effect here.
std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) { return open_cpio(p); }

constexpr FormatName kNames[] = {
    {"cpio",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | NotWritten,
     {28, "application/x-cpio", "CPIO Unix Archive"},
     "",
     "CPIO Archive",
     22,
     22},
};

}  // namespace

constinit const FormatInfo kCpioFormat = {
    .name = "cpio", .names = kNames, .sniff = sniff_cpio, .open = open, .family = "package"};

}  // namespace morvane::formats::cpio
