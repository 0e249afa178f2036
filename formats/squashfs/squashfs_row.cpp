#include "formats/squashfs/squashfs.h"

// Reached through a weak reference: the console program is linked without
// this reader and its library (see formats/window_readers.cpp).
namespace morvane::formats::squashfs {
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_squashfs(const std::filesystem::path& path);

namespace {

using namespace use;

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) {
  if (!open_squashfs) reader_not_in_this_program();
  return open_squashfs(p);
}

constexpr uint32_t kImage = Extension | Associated | ArchiveName | Icon;

constexpr FormatName kNames[] = {
    {"squashfs", kImage | NotWritten, {25, "application/vnd.squashfs", "SquashFS Linux Image"}},
    {"sqfs", kImage, {26, "application/vnd.squashfs", "SquashFS Compressed Image"}},
    {"snap", kImage, {27, "application/vnd.snap", "Ubuntu Snap SquashFS"}},
    {"sqsh", NotWritten},
};

}  // namespace

constinit const FormatInfo kSquashfsFormat = {.name = "squashfs", .names = kNames, .open = open, .family = "disc"};

}  // namespace morvane::formats::squashfs
