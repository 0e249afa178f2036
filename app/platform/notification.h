// Desktop notifications at the end of long work.
//
// A notification is shown from a detached thread and never awaited: the
// work that asked for it has already answered, and nothing that goes wrong
// while showing it (no notification service, no session bus) reaches the
// caller or ends the program.
#pragma once

#include <functional>
#include <string>

namespace morvane::app::platform {

// Shows `title` and `body` (plain text) under the application name
// "Morvane". The body is escaped as the desktop's markup, before the sink
// too, so a sink sees what the desktop is sent.
void spawn_completion_notification(std::string title, std::string body);

// Where notifications go instead of the desktop, for tests and the
// end-to-end server (they record them); an empty function restores the
// desktop. Called on the caller's thread, before anything is started.
using NotificationSink = std::function<void(const std::string& title, const std::string& body)>;
void set_notification_sink(NotificationSink sink);

}  // namespace morvane::app::platform
