/*
 * Turns progress steps into JSON text and hands them to AppHandle::emit_state. Both emit_progress
 * overloads go through send, which checks the event name first; report_progress calls one overload
 * after the other.
 */
#include "app/commands/progress.h"

#include <stdexcept>

namespace morvane::app {

Json to_json(const ProgressPayload& payload) {
  Json out = Json::object();
  out["percent"] = payload.percent;
  out["stage"] = payload.stage;
  return out;
}

// Bytes outside ASCII match none of the ranges, so a UTF-8 letter is refused. An empty name
// passes.
bool valid_event_name(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
void send(AppHandle& app, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) {
    throw std::invalid_argument("Event name " + std::string(event) +
                                " is not allowed: only letters, digits, '-', '/', ':' and '_' may appear in it");
  }
  app.emit_state(event, to_text(payload));
}
}  // namespace

void emit_progress(AppHandle& app, std::string_view event, ProgressPayload payload) {
  send(app, event, to_json(payload));
}

void emit_progress(AppHandle& app, std::string_view event, uint32_t percent) { send(app, event, Json(percent)); }

void report_progress(AppHandle& app, std::string_view event, uint32_t percent, std::string stage) {
  emit_progress(app, event, ProgressPayload{percent, std::move(stage)});
  // A step of 40 on "extract_progress" sends the object there, then the bare 40 on
  // "extract_progress_pct".
  emit_progress(app, std::string(event) + "_pct", percent);
}

}  // namespace morvane::app
