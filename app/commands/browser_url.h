// Which addresses the front end may hand to the system's default handler.
//
// Only web and mail addresses pass, and none holding a character that a
// command line or a shell could give a meaning to. The address then goes to
// the desktop's handler as one argument, never through a shell.
#pragma once

#include <string>
#include <string_view>

namespace morvane::app {

// The address trimmed of Unicode white space when it may be opened; throws
// std::invalid_argument with the text to show otherwise.
std::string checked_browser_url(std::string_view url);

}  // namespace morvane::app
