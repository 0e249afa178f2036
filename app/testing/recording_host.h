// A test double of the desktop shell's native side: it records what the
// commands asked of the desktop (exit, dialogs, opening addresses, drags)
// and answers dialogs from a script, so tests run without a display.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/app_handle.h"

namespace morvane::app::testing {

class RecordingHost : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };

  explicit RecordingHost(unsigned workers = 2, unsigned max_blocking_threads = 8)
      : runtime_(workers, max_blocking_threads) {}

  void emit(std::string_view event, std::string payload_json) override;
  void exit(int status) override;
  void pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) override;
  void open_with_system(const std::string& target) override;
  void start_drag(const std::string& window, const std::vector<std::string>& paths) override;
  TaskRuntime& runtime() override { return runtime_; }
  const std::vector<std::string>& launch_arguments() const override { return launch_args; }

  std::vector<std::string> launch_args;

  // The next dialog answers this (nothing = the user cancelled).
  void script_dialog_answer(std::optional<std::string> answer);

  // What was asked so far, as JSON: {"exit": [...], "dialogs": [...],
  // "opened": [...], "drags": [...]}.
  Json record() const;
  std::vector<Event> events() const;

  // Called with every event as it is emitted (on the emitting thread).
  std::function<void(const Event&)> on_event;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  Json exits_ = Json::array();
  Json dialogs_ = Json::array();
  Json opened_ = Json::array();
  Json drags_ = Json::array();
  std::deque<std::optional<std::string>> dialog_answers_;
  TaskRuntime runtime_;  // last: its workers stop before the records go
};

}  // namespace morvane::app::testing
