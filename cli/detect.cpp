#include "cli/detect.h"

#include "formats/registry.h"

namespace morvane::cli {

namespace {

// Detection names a file for a format the console does not know (".lz4",
// ".iso") by that format, so that it is never decoded as something else;
// the console takes it for a vault, whose writer refuses the name and whose
// reader names the real problem.
const formats::FormatInfo& known(const formats::FormatInfo& f) {
  return f.console == formats::ConsoleUse::None ? formats::vault_format() : f;
}

}  // namespace

const formats::FormatInfo& detect_kind_from_content(std::span<const uint8_t> head) {
  return known(formats::detect_format_from_content(head, formats::Scope::Console));
}

const formats::FormatInfo& detect_archive_kind(const std::filesystem::path& path) {
  return known(formats::detect_format(path, formats::Scope::Console));
}

}  // namespace morvane::cli
