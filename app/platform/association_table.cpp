/*
 * Builds the list of associated extensions once from the format registry and answers lookups in
 * it.
 */
#include "app/platform/association_table.h"

#include <algorithm>

#include "formats/registry.h"

namespace morvane::app {

const std::vector<std::string_view>& association_extensions() {
  static const std::vector<std::string_view> extensions = [] {
    std::vector<std::string_view> out;
    for (const formats::FormatName* n : formats::association_names()) out.push_back(n->name);
    return out;
  }();
  return extensions;
}

// Relies on the registry listing this extension first and on the list not being empty.
std::string_view vault_extension() { return association_extensions().front(); }

bool is_association_extension(std::string_view ext) {
  const auto& all = association_extensions();
  return std::find(all.begin(), all.end(), ext) != all.end();
}

}  // namespace morvane::app
