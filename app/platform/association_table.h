// The archive extensions the program registers itself for: the format
// catalogue's associations, lower case and without the dot, in the order
// the settings list them. The first is the vault's own.
#pragma once

#include <string_view>
#include <vector>

namespace morvane::app {

const std::vector<std::string_view>& association_extensions();

std::string_view vault_extension();

bool is_association_extension(std::string_view ext);

}  // namespace morvane::app
