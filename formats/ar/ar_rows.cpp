/*
 * Defines the two catalogue rows that ar.h declares, one for Debian packages and one for plain ar
 * archives. Both rows use the same open function, which ignores the open options and passes the
 * path to open_ar(), so the two formats are read by the same code. They differ only in their names
 * and badge colour.
 */
#include "formats/ar/ar.h"

namespace morvane::formats::ar {
namespace {

using namespace use;

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) { return open_ar(p); }

constexpr FormatName kDebNames[] = {
    {"deb",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | NotWritten,
     {21, "application/vnd.debian.binary-package", "Debian Linux Package"},
     "Debian Linux Package",
     "Debian Package",
     18,
     18},
};
// "a" sets just two flags and leaves its other fields at their defaults.
constexpr FormatName kArNames[] = {
    {"a", Extension | Icon},
    {"ar",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | NotWritten,
     {23, "application/x-archive", "Unix Archive"},
     "",
     "",
     19,
     19},
};

}  // namespace

// A Debian package is an ar archive, shown as its members.
constinit const FormatInfo kDebFormat = {.name = "deb",
                                         .names = kDebNames,
                                         .open = open,
                                         .family = "package",
                                         .window = {.chunks = 1},
                                         .looks = {.badge_color = "#dc2626", .badge_icon = "compressed"}};
// constinit demands compile-time initialisation, so other static initialisers can already read the
// row.
constinit const FormatInfo kArFormat = {.name = "ar",
                                        .names = kArNames,
                                        .open = open,
                                        .family = "package",
                                        .window = {.chunks = 1},
                                        .looks = {.badge_color = "#78716c", .badge_icon = "compressed"}};

}  // namespace morvane::formats::ar
