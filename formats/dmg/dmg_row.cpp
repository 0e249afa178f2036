#include "formats/dmg/dmg.h"

// Reached through a weak reference: the console program is linked without
// this reader and its libraries (see formats/window_readers.cpp).
namespace morvane::formats::dmg {
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_dmg(const std::filesystem::path& path,
                                                              const OpenDmgOptions& options);

namespace {

using namespace use;

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) {
  using DmgOpener = std::unique_ptr<ArchiveReader> (*)(const std::filesystem::path&, const OpenDmgOptions&);
  if (!static_cast<DmgOpener>(&open_dmg)) reader_not_in_this_program();
  return open_dmg(p, {});
}

constexpr FormatName kNames[] = {
    {"dmg",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | NotWritten,
     {24, "application/x-apple-diskimage", "Apple Disk Image"},
     "Apple Disk Image",
     "Apple Disk Image",
     21,
     21},
};

}  // namespace

// The disk image's mark lies in its last 512 bytes, out of the content
// test's reach: it is known by its name alone.
constinit const FormatInfo kDmgFormat = {.name = "dmg",
                                         .names = kNames,
                                         .open = open,
                                         .family = "disc",
                                         .window = {.chunks = 1},
                                         .looks = {.badge_color = "#0284c7", .badge_icon = "compressed"}};

}  // namespace morvane::formats::dmg
