// The switches the desktop registration writes into the program's start
// lines and the program reads back from its arguments (launch.h).
#pragma once

#include <string_view>

namespace morvane::app {

inline constexpr std::string_view kExtractHereSwitch = "--extract-here";
inline constexpr std::string_view kExtractToSwitch = "--extract-to";
// Written by the "Add to Archive" entry so that one archive given to it is
// compressed rather than opened. Older registrations start the program with
// the path alone, which still opens an archive.
inline constexpr std::string_view kCompressSwitch = "--compress";

}  // namespace morvane::app
