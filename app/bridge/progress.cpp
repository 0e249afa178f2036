#include "app/bridge/progress.h"

#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "app/bridge/wire_path.h"

namespace morvane::app {

Json to_json(const ProgressPayload& payload) {
  Json out = Json::object();
  out["percent"] = payload.percent;
  out["stage"] = payload.stage;
  return out;
}

bool valid_event_name(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
void check_name(std::string_view event) {
  if (!valid_event_name(event)) {
    throw std::invalid_argument("Event name " + std::string(event) +
                                " is not allowed: only letters, digits, '-', '/', ':' and '_' may appear in it");
  }
}

void send(AppHandle& app, std::string_view event, const Json& payload) {
  check_name(event);
  // Each operation's newest state is kept apart from the others'.
  const std::string_view operation = app.operation();
  if (operation.empty()) {
    app.emit_state(event, to_text(payload));
  } else {
    app.emit_state(event, to_text(payload), std::string(event) + "#" + std::string(operation));
  }
}
}  // namespace

void emit_progress(AppHandle& app, std::string_view event, ProgressPayload payload) {
  Json out = to_json(payload);
  if (!app.operation().empty()) out["operation"] = app.operation();
  send(app, event, out);
}

void notify_links_left_out(AppHandle& app, uint64_t count, const std::vector<std::string>& first) {
  Json links = Json::array();
  for (const auto& path : first) links.push_back(path_to_wire(path));
  Json payload{{"links_left_out", count}, {"links", std::move(links)}};
  if (!app.operation().empty()) payload["operation"] = app.operation();
  app.emit(kCompressNotice, to_text(payload));
}

void emit_progress(AppHandle& app, std::string_view event, uint32_t percent) { send(app, event, Json(percent)); }

void report_progress(AppHandle& app, std::string_view event, uint32_t percent, std::string stage) {
  emit_progress(app, event, ProgressPayload{percent, std::move(stage)});
  emit_progress(app, std::string(event) + "_pct", percent);
}

namespace {

// The tokens of the calls running now. A token leaves the set before it is
// freed, under the same lock a cancel takes, so a cancel never reaches one
// that is gone. Never destroyed: a detached task may let its token go while
// the program ends.
struct LiveTokens {
  std::mutex mutex;
  std::unordered_set<std::atomic<bool>*> tokens;
};
LiveTokens& live() {
  static auto* set = new LiveTokens;
  return *set;
}

}  // namespace

CancelToken start_cancellable() {
  auto* flag = new std::atomic<bool>(false);
  CancelToken token(flag, [](std::atomic<bool>* f) {
    {
      std::lock_guard lock(live().mutex);
      live().tokens.erase(f);
    }
    delete f;
  });
  std::lock_guard lock(live().mutex);
  live().tokens.insert(flag);
  return token;
}

void request_cancel() {
  CANCEL_FLAG.store(true, std::memory_order_relaxed);
  std::lock_guard lock(live().mutex);
  for (std::atomic<bool>* f : live().tokens) f->store(true, std::memory_order_relaxed);
}

}  // namespace morvane::app
