// The text a command's failure is answered with. The system words its
// failures its own way ("File exists (os error 17)", spelled so by
// base::IoError and the platform layer), and the layers above wrap that in
// their context ("Failed to rename: ..."). The window shows our sentence
// for what went wrong instead, with the context kept, whatever command
// failed.
#pragma once

#include <string>
#include <string_view>

namespace morvane::app {

// Our sentence for an errno value.
std::string_view os_error_sentence(int err);

// `text` with every "<system text> (os error N)" in it put in our words.
std::string front_end_text(std::string_view text);

}  // namespace morvane::app
