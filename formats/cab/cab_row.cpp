/*
 * Describes cabinets to the format catalogue: kCabFormat ties the names and looks to sniff and
 * open, which forward to the reader where it is linked in.
 */
#include "formats/cab/cab.h"

// Reached through weak references: the console program is linked without
// this reader and its library (see formats/window_readers.cpp).
namespace morvane::formats::cab {
__attribute__((weak)) bool sniff_cab(std::span<const uint8_t> head);
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_cab(const std::filesystem::path& path);

namespace {

using namespace use;
using PathOpener = std::unique_ptr<ArchiveReader> (*)(const std::filesystem::path&);

// An unresolved weak function has a null address, so without the reader no input is taken for a
// cabinet.
bool sniff(std::span<const uint8_t> b) { return sniff_cab && sniff_cab(b); }

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) {
  // The cast picks the path overload: open_cab is overloaded, so its bare name has no single
  // address to test.
  if (!static_cast<PathOpener>(&open_cab)) reader_not_in_this_program();
  return open_cab(p);
}

constexpr FormatName kNames[] = {
    {"cab",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | NotWritten,
     {20, "application/vnd.ms-cab-compressed", "Windows Cabinet"},
     "Windows Cabinet File",
     "Windows Cabinet",
     17,
     17},
};

}  // namespace

// Initialized at compile time, so other static initializers can read it in whatever order they
// run.
constinit const FormatInfo kCabFormat = {.name = "cab",
                                         .names = kNames,
                                         .sniff = sniff,
                                         .open = open,
                                         .family = "compressed",
                                         .window = {.chunks = 1},
                                         .looks = {.badge_color = "#ca8a04", .badge_icon = "compressed"}};

}  // namespace morvane::formats::cab
