// What every transport between the page and the program shares: the
// message formats and how one call is routed.
//
//   call:    name + the argument object as JSON text
//   answer:  {"ok": true, "value": <result>} or {"ok": false, "error": "<text>"}
//   event:   {"event": "<name>", "payload": <JSON>}
//
// A name beginning "plugin:" is one of the shell's own commands (today only
// "plugin:dialog|open", the open dialog the front end falls back to); any
// other name goes to the command dispatcher.
#pragma once

#include <string>
#include <string_view>

#include "app/bridge/app_handle.h"

namespace morvane::app {

std::string bridge_answer(bool ok, const std::string& text, std::string_view kind = {});
std::string bridge_event(std::string_view event, const std::string& payload_json);

// Routes one call; `sink` receives the answer text, exactly once, on any
// thread. `bytes` marks a raw body that is not an argument object.
void handle_call(AppHandle& app, const std::string& name, std::string_view args_text, const std::string& window,
                 std::function<void(std::string)> sink, bool bytes = false);

}  // namespace morvane::app
