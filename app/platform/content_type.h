// The type the desktop takes a file for when it opens it: the shared MIME
// database's guess from the name and the first bytes, as the file manager
// and the default-application lookup make it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvane::app::platform {

// A MIME type such as "text/plain"; "application/octet-stream" when the
// database knows nothing better.
std::string desktop_content_type(std::string_view name, std::span<const uint8_t> head);

}  // namespace morvane::app::platform
