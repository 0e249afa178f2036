#include "formats/lha/lha.h"

// Reached through a weak reference: the console program is linked without
// this reader and its library (see formats/window_readers.cpp).
namespace morvane::formats::lha {
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_lha(const std::filesystem::path& path);

namespace {

using namespace use;

std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions&) {
  if (!open_lha) reader_not_in_this_program();
  return open_lha(p);
}

constexpr uint32_t kShown = Extension | Associated | ArchiveName | NotWritten;

constexpr FormatName kNames[] = {
    {"lzh", kShown, {29, "application/x-lha", "LZH Compressed Archive"}},
    {"lha", kShown, {30, "application/x-lha", "LHA Compressed Archive"}},
};

}  // namespace

constinit const FormatInfo kLhaFormat = {.name = "lzh", .names = kNames, .open = open, .family = "compressed"};

}  // namespace morvane::formats::lha
