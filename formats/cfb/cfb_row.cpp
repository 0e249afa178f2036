#include "formats/cfb/cfb.h"

// Reached through weak references: the console program is linked without
// this reader and its library (see formats/window_readers.cpp).
namespace morvane::formats::cfb {
__attribute__((weak)) bool sniff_cfb(std::span<const uint8_t> head);
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_cfb(const std::filesystem::path& path);

namespace {

using namespace use;
using PathOpener = std::unique_ptr<ArchiveReader> (*)(const std::filesystem::path&);

bool sniff(std::span<const uint8_t> b) { return sniff_cfb && sniff_cfb(b); }

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) {
  if (!static_cast<PathOpener>(&open_cfb)) reader_not_in_this_program();
  return open_cfb(p);
}

constexpr FormatName kNames[] = {
    {"msi",
     Extension | OpenDialog | Picker | Associated | ArchiveName | NotWritten,
     {31, "application/x-msi", "Windows Installer (Inspect)"},
     "Windows Installer Package",
     "Windows Installer",
     23,
     23},
};

}  // namespace

// Windows Installer packages are compound files.
constinit const FormatInfo kMsiFormat = {
    .name = "msi", .names = kNames, .sniff = sniff, .open = open, .family = "package"};

}  // namespace morvane::formats::cfb
