// UTF-8 text from untrusted bytes.
#pragma once

#include <string>
#include <string_view>

namespace morvane::vault {

// The bytes as UTF-8, each invalid sequence (the longest prefix of a valid
// sequence, or one stray byte) replaced by U+FFFD. Valid input is returned
// unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace morvane::vault
