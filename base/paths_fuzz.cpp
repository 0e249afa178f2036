// Feeds arbitrary names to the name cleaners and checks what they promise:
// an entry name stays below the output folder, and a folder named after an
// archive is one plain component beside it. A result that breaks either is
// a finding, as is a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/paths.h"

using namespace morvane::base;

namespace {

// One component that names neither the folder itself nor its parent.
bool plain_component(const std::string& c) {
  return !c.empty() && c != "." && c != ".." && c.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (auto rel = sanitize_entry_path(name)) {
    if (!rel->is_relative() || rel->empty()) std::abort();
    for (const auto& part : *rel)
      if (!plain_component(part.string())) std::abort();
  }
  const auto folder = derived_folder_name(name);
  if (std::distance(folder.begin(), folder.end()) != 1 || !plain_component(folder.string())) std::abort();
  return 0;
}
