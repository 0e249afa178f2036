/*
 * Calls made on the desktop are appended to in-memory lists under one mutex, so several threads
 * can record while a test takes copies through record() and events(). Answers queued by
 * script_dialog_answer() are used up in order, one per pick_path().
 */
#include "app/testing/recording_host.h"

namespace morvane::app::testing {

void RecordingHost::emit(std::string_view event, std::string payload_json) {
  Event e{std::string(event), std::move(payload_json)};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  // Runs after the lock is released: the mutex is not recursive, so a listener calling events() or
  // record() would otherwise deadlock.
  if (on_event) on_event(e);
}

void RecordingHost::exit(int status) {
  std::lock_guard lock(mutex_);
  exits_.push_back(status);
}

void RecordingHost::pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    Json filters = Json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    dialogs_.push_back({{"directory", request.directory},
                        {"default_path", request.default_path ? Json(*request.default_path) : Json(nullptr)},
                        {"title", request.title},
                        {"filters", filters}});
    // With only "/a" queued, the first dialog gets "/a" and the second, finding the queue empty,
    // counts as cancelled.
    if (!dialog_answers_.empty()) {
      answer = dialog_answers_.front();
      dialog_answers_.pop_front();
    }
  }
  // Runs on the calling thread before pick_path returns, unlocked so that done may open another
  // dialog.
  done(answer);
}

void RecordingHost::open_with_system(const std::string& target) {
  std::lock_guard lock(mutex_);
  opened_.push_back(target);
}

void RecordingHost::start_drag(const std::string& window, const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  drags_.push_back({{"window", window}, {"paths", paths}});
}

void RecordingHost::script_dialog_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

Json RecordingHost::record() const {
  std::lock_guard lock(mutex_);
  return {{"exit", exits_}, {"dialogs", dialogs_}, {"opened", opened_}, {"drags", drags_}};
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace morvane::app::testing
