// Pulls the readers only the window program opens into a program.
// Their rows of the format catalogue reach them through weak references, so that the
// console program is linked without them and their libraries; the build
// asks for this anchor in every other program (formats/CMakeLists.txt).
#include "formats/cab/cab.h"
#include "formats/cfb/cfb.h"
#include "formats/dmg/dmg.h"
#include "formats/lha/lha.h"
#include "formats/squashfs/squashfs.h"

namespace {

using PathOpener = std::unique_ptr<morvane::formats::ArchiveReader> (*)(const std::filesystem::path&);
using Sniffer = bool (*)(std::span<const uint8_t>);

}  // namespace

extern "C" {
// Strong references to every reader the catalogue reaches weakly.
extern const PathOpener morvane_window_readers[];
const PathOpener morvane_window_readers[] = {
    &morvane::formats::squashfs::open_squashfs,
    &morvane::formats::lha::open_lha,
    static_cast<PathOpener>(&morvane::formats::cab::open_cab),
    static_cast<PathOpener>(&morvane::formats::cfb::open_cfb),
};
extern const Sniffer morvane_window_sniffers[];
const Sniffer morvane_window_sniffers[] = {&morvane::formats::cab::sniff_cab, &morvane::formats::cfb::sniff_cfb};
extern std::unique_ptr<morvane::formats::ArchiveReader> (*const morvane_window_dmg)(
    const std::filesystem::path&, const morvane::formats::dmg::OpenDmgOptions&);
std::unique_ptr<morvane::formats::ArchiveReader> (*const morvane_window_dmg)(
    const std::filesystem::path&, const morvane::formats::dmg::OpenDmgOptions&) = &morvane::formats::dmg::open_dmg;
}
