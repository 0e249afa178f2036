// What the desktop shell gives the commands: the answer slot of one call and
// the application handle (events, native facilities, the task runtime).
//
// The GTK shell and the end-to-end test server each provide an AppHandle;
// commands see only this interface.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bridge/json.h"
#include "app/bridge/runtime.h"

namespace morvane::app {

// The answer of one call. Answered exactly once: with a JSON result or with
// a failure text and its kind ("cancelled", "wrong_password"...; empty when
// it has none, see base::ErrorKind). A slot dropped without an answer answers with a failure,
// so the page's call never hangs. resolve/reject may be called from any
// thread; the shell delivers the answer on its own thread.
class AnswerSlot {
 public:
  // `ok` true: `text` is the result as JSON text; false: the failure text.
  using Sink = std::function<void(bool ok, std::string text)>;
  // The same with the failure's kind.
  using KindSink = std::function<void(bool ok, std::string text, std::string_view kind)>;

  AnswerSlot() = default;
  explicit AnswerSlot(KindSink sink) : sink_(std::move(sink)) {}
  explicit AnswerSlot(Sink sink)
      : sink_([s = std::move(sink)](bool ok, std::string text, std::string_view) { s(ok, std::move(text)); }) {}
  AnswerSlot(AnswerSlot&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  AnswerSlot& operator=(AnswerSlot&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  AnswerSlot(const AnswerSlot&) = delete;
  AnswerSlot& operator=(const AnswerSlot&) = delete;
  ~AnswerSlot() { drop(); }

  void resolve(const Json& value) { answer(true, to_text(value)); }
  void resolve(JsonText value) { answer(true, std::move(value.text)); }
  void reject(std::string text, std::string_view kind = {}) { answer(false, std::move(text), kind); }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, std::string text, std::string_view kind = {}) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(ok, std::move(text), kind);
  }
  void drop() { answer(false, "The command ended without an answer"); }

  KindSink sink_;
};

// The system could not open an address or a path; `code` is its error code.
class OpenFailed : public std::runtime_error {
 public:
  OpenFailed(int code, const std::string& text) : std::runtime_error(text), code(code) {}
  int code;
};

// A native open dialog, as a command asks for it.
struct DialogRequest {
  bool directory = false;
  std::optional<std::string> default_path;
  std::string title;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for every file
  };
  std::vector<Filter> filters;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with its JSON payload text to every web view. Callable
  // from any thread; delivery order per sender is kept.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Sends a state (progress, say): a web view that has not yet seen the
  // last one of this key (the event's name when empty) may get only the
  // newest. Two operations' states under one event name keep keys of their
  // own, so neither hides the other. One-off events go through emit, and
  // are never dropped.
  virtual void emit_state(std::string_view event, std::string payload_json, std::string_view key = {}) {
    (void)key;
    emit(event, std::move(payload_json));
  }

  // The operation id that the page gave the running command, or empty: its
  // progress events carry it back (see progress.h).
  virtual std::string_view operation() const { return {}; }

  // Ends the event loop; the program then exits with `status`.
  virtual void exit(int status) = 0;

  // Shows a native open dialog; `done` receives the chosen path or nothing
  // when the user cancelled. Callable from any thread; `done` runs on a
  // thread of the shell's choosing.
  virtual void pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;

  // Opens an address or a path with the system's handler. Throws OpenFailed.
  virtual void open_with_system(const std::string& target) = 0;

  // Starts a native copy drag of the files out of `window`; returns when the
  // drag ends. Throws on failure.
  virtual void start_drag(const std::string& window, const std::vector<std::string>& paths) = 0;

  virtual TaskRuntime& runtime() = 0;

  // The arguments the program was started with, after the program path
  // (paths to open, extraction switches); the launch commands read them.
  virtual const std::vector<std::string>& launch_arguments() const = 0;
};

}  // namespace morvane::app
