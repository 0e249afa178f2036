/*
 * Has GIO guess a content type from the name and first bytes, then copies the answer into a
 * std::string before freeing GLib's buffers.
 */
#include "app/platform/content_type.h"

#include <gio/gio.h>

namespace morvane::app::platform {

std::string desktop_content_type(std::string_view name, std::span<const uint8_t> head) {
  const std::string file_name(name);
  gchar* guess = g_content_type_guess(file_name.c_str(), head.empty() ? nullptr : head.data(), head.size(), nullptr);
  if (!guess) return "application/octet-stream";
  gchar* mime = g_content_type_get_mime_type(guess);
  // Falls back to the raw guess when it has no MIME form.
  std::string out = mime ? mime : guess;
  g_free(mime);
  g_free(guess);
  return out;
}

}  // namespace morvane::app::platform
