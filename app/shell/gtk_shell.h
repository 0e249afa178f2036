// The desktop shell of the window program on Linux: one GTK 3 window with a
// WebKitGTK web view that shows the embedded front end.
//
// - The front end is served from the asset table under morvane://app, with
//   the content-security policy on every HTML page; nothing is read from
//   disk and no other origin can be loaded into the view.
// - Commands arrive through the script message handler "morvane" (with
//   reply): the page posts {cmd, args} and receives {ok, value} or
//   {ok: false, error}. Calls are taken only from the app origin, and
//   answers are delivered on the main thread.
// - Events reach the page as a DOM event ("morvane:event") on window; no
//   script interface of our own is injected into the page.
// - The web view keeps a persistent profile under the user's data folder, so
//   local storage survives a restart.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/config/app_context.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace morvane::app {

// The event raised with the paths of files dropped on the window.
inline constexpr std::string_view kFileDropEvent = "file-drop";

class GtkShell;

struct ShellHooks {
  // Runs once, after the shell created the window (centring, background
  // start-up work).
  std::function<void(GtkShell&)> setup;
  // Runs once, when the first page has finished loading (tests drive the
  // window from here).
  std::function<void(GtkShell&)> page_loaded;
};

class GtkShell final : public AppHandle {
 public:
  // Initialises GTK; throws std::runtime_error when no display can be opened.
  GtkShell(const AppContext& context, ShellHooks hooks);
  ~GtkShell() override;

  // Creates the window "main", loads the page and runs the event loop until
  // the window closes or exit() is called. Returns the exit status.
  int run();

  // The window with this label, or null.
  GtkWidget* window(std::string_view label) const;
  WebKitWebView* web_view() const;
  const AppContext& context() const { return context_; }

  void emit(std::string_view event, std::string payload_json) override;
  void emit_state(std::string_view event, std::string payload_json, std::string_view key = {}) override;
  void exit(int status) override;
  void pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) override;
  void open_with_system(const std::string& target) override;
  void start_drag(const std::string& window, const std::vector<std::string>& paths) override;
  TaskRuntime& runtime() override { return *runtime_; }
  const std::vector<std::string>& launch_arguments() const override { return context_.launch_args; }

  // Raises the file-drop event for the local files among `uris`, as a drop
  // on the window does.
  void drop_files(const std::vector<std::string>& uris);

  // Whether a drag out of the window is in progress, and ending it (tests).
  bool dragging() const;
  void cancel_drag();

  // Queues `fn` to run on the main thread; callable from any thread.
  static void on_main_thread(std::function<void()> fn);

  struct Impl;

 private:
  const AppContext& context_;
  ShellHooks hooks_;
  std::unique_ptr<Impl> impl_;
  // Deliberately never destroyed before exit: a worker busy in a long
  // command must not hold up the end of the program.
  TaskRuntime* runtime_;
};

// The file-name pattern of an extension ("*" for every file), matching any
// letter case.
std::string extension_pattern(std::string_view ext);

// True when `uri` belongs to the app origin (morvane://app/...).
bool is_app_uri(std::string_view uri);

}  // namespace morvane::app
