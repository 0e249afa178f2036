// The archive extensions the program registers itself for, lower case and
// without the dot. The first is the vault's own.
#pragma once

#include <array>
#include <string_view>

namespace morvane::app {

inline constexpr std::array<std::string_view, 42> ASSOCIATION_EXTENSIONS = {
    "mrvn", "zip", "7z",  "rar", "tar", "tgz", "tbz2", "tbz",  "txz", "tbr", "tzst",     "gz",   "bz2",  "xz",
    "lzma", "br",  "zst", "lz4", "iso", "cab", "deb",  "rpm",  "ar",  "dmg", "squashfs", "sqfs", "snap", "cpio",
    "lzh",  "lha", "msi", "001", "z01", "jar", "apk",  "epub", "xpi", "whl", "nupkg",    "cbz",  "cbr",  "vsix"};

inline constexpr std::string_view kVaultExtension = ASSOCIATION_EXTENSIONS[0];

inline bool is_association_extension(std::string_view ext) {
  for (auto e : ASSOCIATION_EXTENSIONS)
    if (e == ext) return true;
  return false;
}

}  // namespace morvane::app
