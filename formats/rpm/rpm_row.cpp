/*
 * Ties the kind name, extension and display labels of an RPM package to open_rpm in one catalogue
 * row; the open options are dropped, since the reader takes only a path.
 */
#include "formats/rpm/rpm.h"

namespace morvane::formats::rpm {
namespace {

using namespace use;

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) { return open_rpm(p); }

constexpr FormatName kNames[] = {
    {"rpm",
     Extension | Associated | ArchiveName | NotWritten,
     {22, "application/x-rpm", "Red Hat / Fedora Package"},
     "Red Hat Package",
     "RPM Package"},
};

}  // namespace

constinit const FormatInfo kRpmFormat = {.name = "rpm", .names = kNames, .open = open, .family = "package"};

}  // namespace morvane::formats::rpm
