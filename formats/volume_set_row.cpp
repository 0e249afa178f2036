#include "formats/registry.h"
#include "formats/volume_set.h"

namespace morvane::formats {
namespace {

using namespace use;

// The window opens a set from its first volume, so the open dialog and the
// front end's picker offer it, after every single-file format.
constexpr uint32_t kFirstVolume = WindowExtension | Associated | ArchiveName | OpenDialog | Picker;

constexpr FormatName kNames[] = {
    {"001", kFirstVolume, {32, "application/x-morvane-split-volume", "Split Archive Volume 1"}, "", "", 40, 33},
    {"z01", kFirstVolume, {33, "application/x-morvane-split-zip", "Split ZIP Volume 1"}, "", "", 41, 34},
};

}  // namespace

// No reader of its own: the set is joined, then read by its own kind.
constinit const FormatInfo kVolumeSetFormat = {kSplitFormat, kNames, nullptr, nullptr};

}  // namespace morvane::formats
