#include "app/shell/app_main.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "app/platform/process_scratch.h"
#include "app/platform/shell_integration.h"

namespace morvane::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  const AssetTable* assets;
  std::optional<AppContext> context;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextBuild*>(arg);
  try {
    job->context = build_app_context(*job->assets);
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "morvane-ui: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void setup_app(GtkShell& shell) {
  if (GtkWidget* main = shell.window("main")) {
    // Middle of the work area of the monitor the window is on.
    GdkDisplay* display = gtk_widget_get_display(main);
    GdkWindow* gdk_window = gtk_widget_get_window(main);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : gdk_display_get_primary_monitor(display);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(main), &width, &height);
      gtk_window_move(GTK_WINDOW(main), area.x + std::max(0, (area.width - width) / 2),
                      area.y + std::max(0, (area.height - height) / 2));
    }
  }
  try {
    std::string icon = get_asset(*shell.context().assets, "/icons/icon.ico").value_or("");
    std::thread(register_shell_integration, std::move(icon)).detach();
    // What a killed earlier run left: decrypted previews and drags, and
    // temporaries of unfinished archive edits.
    std::thread([] { remove_stale_leftovers(); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

int app_main(const AssetTable& assets, std::vector<std::string> args, std::function<void(GtkShell&)> probe) {
  ContextBuild job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, build_context, &job)) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed fatally during creation");
  job.context->launch_args = std::move(args);

  try {
    GtkShell shell(*job.context, ShellHooks{setup_app, std::move(probe)});
    return shell.run();
  } catch (const std::exception& e) {
    fatal(std::string("the application failed to run: ") + e.what());
  }
}

}  // namespace morvane::app
