#include "app/platform/notification.h"

#include <libnotify/notify.h>

#include <mutex>
#include <thread>

namespace morvane::app::platform {
namespace {

std::mutex g_mutex;  // guards the sink, and libnotify's set-up, which is not thread-safe
NotificationSink g_sink;

void show(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(g_mutex);
    if (!notify_is_initted() && !notify_init("Morvane")) return;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (!n) return;
  GError* error = nullptr;
  notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(G_OBJECT(n));
}

}  // namespace

void set_notification_sink(NotificationSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void spawn_completion_notification(std::string title, std::string body) {
  // Notification services read the body as markup: an archive named
  // "Tom & Jerry <b>" must show as named.
  if (gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()))) {
    body = escaped;
    g_free(escaped);
  }
  {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
      try {
        g_sink(title, body);
      } catch (...) {
      }
      return;
    }
  }
  try {
    std::thread([title = std::move(title), body = std::move(body)]() noexcept {
      try {
        show(title, body);
      } catch (...) {
      }
    }).detach();
  } catch (...) {
    // No thread to show it on: the notification is dropped, the work stands.
  }
}

}  // namespace morvane::app::platform
