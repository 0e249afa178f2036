// morvane-ui-smoke: runs the real window program and drives it from inside:
// the page must boot, answer commands through the script message handler,
// receive events, keep local storage, stay on its own origin and show
// something other than a blank window. Used by the test suite under Xvfb.
//
//   morvane-ui-smoke [--screenshot FILE.png] [--store VALUE | --expect-stored VALUE]
//                    [--opened FILE] [-- LAUNCH ARGUMENTS...]
//   morvane-ui-smoke --round-trip DIR
//
// --opened names the file into which the test's stand-in for the browser
// writes every address the desktop asked it to open. --round-trip only
// compresses DIR/data through the compress dialog and extracts the result
// to DIR/out through the extract page; the caller compares the trees.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/progress.h"
#include "app/shell/app_main.h"

using namespace morvane::app;

namespace {

std::vector<std::string> failures;
std::string screenshot_path, store_value, expect_value, opened_file, round_trip_dir;
std::vector<std::string> launch_args;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) failures.push_back(what);
}

// Runs `body` as an async function in the page and waits for its result
// (as text), iterating the main loop meanwhile.
std::string js(WebKitWebView* view, const std::string& body, int timeout_ms = 20000) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          // The first result is kept for the whole run, and with it the
          // script engine of this process: its teardown releases objects
          // through our sanitizer-instrumented copy of shared_ptr, whose type
          // check cannot see the engine's hidden types.
          static JSCValue* keep = JSC_VALUE(g_object_ref(value));
          (void)keep;
          char* s = jsc_value_to_string(value);
          r->text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        } else {
          r->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        r->done = true;
      },
      &result);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!result.done && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return result.done ? result.text : "timeout";
}

void pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

bool wait_for(WebKitWebView* view, const std::string& condition, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (js(view, "return String(" + condition + ");") == "true") return true;
    pump(100);
  }
  return false;
}

std::string post(WebKitWebView* view, const std::string& cmd, const std::string& args = "{}") {
  return js(view, "return await window.webkit.messageHandlers.morvane.postMessage({cmd: " + to_text(Json(cmd)) +
                      ", args: " + to_text(Json(args)) + "});");
}

void screenshot(GtkShell& shell) {
  GtkWidget* win = shell.window("main");
  GdkWindow* gdk = win ? gtk_widget_get_window(win) : nullptr;
  check(gdk != nullptr, "the window exists");
  if (!gdk) return;
  const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
  check(w == 1200 && h == 760,
        "the window opens at 1200 x 760 (got " + std::to_string(w) + " x " + std::to_string(h) + ")");
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
  check(shot != nullptr, "the window can be captured");
  if (!shot) return;
  // A blank or failed page is one or two flat colours.
  std::set<uint32_t> colours;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      const guchar* p = px + y * stride + x * channels;
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  check(colours.size() >= 16, "the window shows a drawn page (" + std::to_string(colours.size()) + " colours)");
  if (!screenshot_path.empty()) {
    GError* error = nullptr;
    check(gdk_pixbuf_save(shot, screenshot_path.c_str(), "png", &error, nullptr),
          "screenshot saved to " + screenshot_path);
    g_clear_error(&error);
  }
  g_object_unref(shot);
}

// Test-only recorder of policy violations, injected by this program alone.
void record_violations(WebKitWebView* view) {
  WebKitUserScript* script = webkit_user_script_new(
      "window.__violations = []; document.addEventListener('securitypolicyviolation',"
      " (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

// Started with one archive: the first get_launch_action says to open it,
// a later one says nothing more.
void check_launch(WebKitWebView* view) {
  if (launch_args.size() != 1 || !g_file_test(launch_args[0].c_str(), G_FILE_TEST_EXISTS)) return;
  const std::string file = to_text(Json(launch_args[0]));
  check(post(view, "get_launch_file") == R"({"ok":true,"value":)" + file + "}", "get_launch_file names the archive");
  // The main window takes the launch action as it starts: it opens the
  // archive, or, when the archive cannot be listed, hands it to the
  // extraction page.
  gchar* base = g_path_get_basename(launch_args[0].c_str());
  const std::string name = to_text(Json("\U0001F4E6 " + std::string(base)));
  g_free(base);
  check(wait_for(view,
                 "(location.pathname === '/extract' && document.querySelector('[data-testid=\"extract-archive\"]')"
                 "?.textContent === " +
                     file +
                     ") || [...document.querySelectorAll('[data-testid=\"crumb\"]')].some((c) => "
                     "c.textContent.includes(" +
                     name + "))"),
        "a launch with an archive opens it");
  check(post(view, "get_launch_action") ==
            R"({"ok":true,"value":{"mode":"normal","files":[],"output_dir":null,"output_dirs":[]}})",
        "the launch action is given once");
}

// A folder dialog opens as a window of its own while the page runs on, and
// cancelling it answers null.
void check_dialog(WebKitWebView* view) {
  js(view,
     "window.__dialog = 'pending'; window.webkit.messageHandlers.morvane.postMessage({cmd: 'pick_folder_dialog',"
     " args: '{}'}).then((r) => { window.__dialog = r; }); return '';");
  GtkWidget* dialog = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!dialog && std::chrono::steady_clock::now() < deadline) {
    pump(100);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
  }
  check(dialog != nullptr, "the folder dialog opens");
  check(js(view, "return String(window.__dialog);") == "pending", "the page runs on while the dialog is open");
  if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  check(wait_for(view, "window.__dialog !== 'pending'", 30000) &&
            js(view, "return window.__dialog;") == R"({"ok":true,"value":null})",
        "the cancelled dialog answers null");
}

// A drag of a file out of the window starts (as far as Xvfb lets a pointer
// grab happen) and can be ended.
void check_drag(GtkShell& shell, WebKitWebView* view) {
  gchar* dir = g_dir_make_tmp("morvane-smoke-drag-XXXXXX", nullptr);
  const std::string file = std::string(dir ? dir : "/tmp") + "/dragged.txt";
  g_file_set_contents(file.c_str(), "drag me", -1, nullptr);
  const std::string answer = post(view, "start_drag", to_text(Json{{"paths", Json::array({file})}}));
  check(answer == R"({"ok":true,"value":null})", "start_drag offers the file (" + answer + ")");
  check(shell.dragging(), "a drag source is active");
  shell.cancel_drag();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shell.dragging() && std::chrono::steady_clock::now() < deadline) pump(50);
  check(!shell.dragging(), "the drag ends when cancelled");
  check(post(view, "start_drag", to_text(Json{{"paths", Json::array({file + ".missing"})}})) ==
            R"({"ok":true,"value":null})",
        "a drag of missing files does nothing");
  g_unlink(file.c_str());
  if (dir) g_rmdir(dir);
  g_free(dir);
}

// Start-up registered the program under the (test's own) XDG data folder.
void check_registration() {
  const std::string entry = std::string(g_get_user_data_dir()) + "/applications/com.halvenor.morvane.desktop";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_file_test(entry.c_str(), G_FILE_TEST_EXISTS) && std::chrono::steady_clock::now() < deadline) pump(100);
  check(g_file_test(entry.c_str(), G_FILE_TEST_EXISTS), "start-up registers the program with the desktop");
}

// The page's own bridge module, as the screens use it.
const std::string kBridge =
    "const bridge = await import(document.querySelector('link[rel=\"modulepreload\"][href*=\"/assets/bridge-\"]')"
    ".getAttribute('href'));";

void bridge_round_trip(GtkShell& shell) {
  WebKitWebView* view = shell.web_view();
  check(js(view, kBridge + "return JSON.stringify(await bridge.call_command('cancel_operation'));") == "null",
        "call_command of the page's bridge answers");
  check(js(view, kBridge + "try { await bridge.call_command('list_archive', {}); return 'resolved'; }"
                           " catch (e) { return String(e); }") ==
            "invalid args `archivePath` for command `list_archive`: command list_archive missing required key "
            "archivePath",
        "call_command of the page's bridge rejects with the failure text");
  js(view, kBridge +
               "window.__heard = [];"
               "await bridge.listen_event('extract_progress', (e) => window.__heard.push(e.payload));"
               "await bridge.listen_event('file-drop', (e) => window.__heard.push(e.payload));"
               "return '';");
  report_progress(shell, kExtractProgress, 7, "Extracting a.txt");
  check(wait_for(view, "window.__heard.length === 1", 10000) &&
            js(view, "return JSON.stringify(window.__heard[0]);") == R"({"percent":7,"stage":"Extracting a.txt"})",
        "listen_event of the page's bridge hears progress");
  // A dropped file whose name is not UTF-8 arrives as wire text.
  shell.drop_files({"file:///tmp/caf%E9.zip", "https://example.invalid/not-a-file"});
  check(wait_for(view, "window.__heard.length === 2", 10000) &&
            js(view, "return JSON.stringify(window.__heard[1]);") == "{\"paths\":[\"/tmp/caf\xef\x9f\xa9.zip\"]}",
        "the file-drop event reaches listen_event, its path as wire text");
  // The main window offers dropped files for compression; the dialog is
  // closed again, since while a dialog is open the window's keys stay quiet.
  check(wait_for(view, "!!document.querySelector('[data-testid=\"compress-dialog\"]')", 10000),
        "a drop on the window opens the compress dialog");
  js(view, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return '';");
  check(wait_for(view, "!document.querySelector('[data-testid=\"compress-dialog\"]')", 10000),
        "Escape closes the compress dialog");

  // The shell's own open dialog: a file is chosen and the dialog accepted.
  char dir_template[] = "/tmp/morvane-smoke-dialog.XXXXXX";
  const std::string dir = mkdtemp(dir_template) ? dir_template : "/tmp";
  static std::string pick;
  pick = dir + "/chosen.zip";
  g_file_set_contents(pick.c_str(), "PK", 2, nullptr);
  guint accept = g_timeout_add(
      200,
      +[](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
          gchar* selected = gtk_file_chooser_get_filename(chooser);
          // The folder loads in the background: select until it took.
          if (selected && pick == selected)
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
          else
            gtk_file_chooser_select_filename(chooser, pick.c_str());
          g_free(selected);
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  const std::string chosen = js(view,
                                kBridge +
                                    "return String(await bridge.call_command('plugin:dialog|open', "
                                    "{options: {defaultPath: " +
                                    to_text(Json(dir)) + ", filters: [{name: 'Archives', extensions: ['zip']}]}}));",
                                60000);
  g_source_remove(accept);
  check(chosen == pick, "the open dialog answers through the bridge (" + chosen + ")");
  unlink(pick.c_str());
  rmdir(dir.c_str());
}

// 40,000 progress steps sent as fast as a worker can: the page must keep
// drawing and see the last step soon.
void event_burst(GtkShell& shell) {
  WebKitWebView* view = shell.web_view();
  constexpr int kSteps = 40000;
  js(view, kBridge +
               "window.__burst = {frames: 0, start: performance.now(), end: 0, heard: 0};"
               "const b = window.__burst;"
               "const tick = () => { b.frames++; if (!b.end) requestAnimationFrame(tick); };"
               "requestAnimationFrame(tick);"
               "await bridge.listen_event('smoke_burst', (e) => {"
               "  b.heard++; if (e.payload.stage === 'done') b.end = performance.now(); });"
               "return '';");
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  // A worker sends while the main loop runs on, as during a real operation
  // (a main loop held up here would hold up the page's frames too).
  std::atomic<bool> finished{false};
  std::thread sender([&shell, &finished] {
    for (int i = 1; i < kSteps; ++i) report_progress(shell, "smoke_burst", i * 100 / kSteps, "step");
    report_progress(shell, "smoke_burst", 100, "done");
    finished = true;
  });
  while (!finished) pump(5);
  sender.join();
  const auto sent = Clock::now();
  const bool done = wait_for(view, "window.__burst.end > 0", 120000);
  const auto arrived = Clock::now();
  check(done, "the last step of a burst reaches the page");
  if (!done) return;
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double page_ms = std::stod(js(view, "return String(window.__burst.end - window.__burst.start);"));
  const double frames = std::stod(js(view, "return String(window.__burst.frames);"));
  const double fps = frames * 1000.0 / std::max(page_ms, 1.0);
  std::printf(
      "burst: %d steps (%d events) sent in %.0f ms, last one on the page %.0f ms later; %s handled by the "
      "page, %.1f frames/s meanwhile\n",
      kSteps, 2 * kSteps, ms(sent - t0), ms(arrived - sent), js(view, "return String(window.__burst.heard);").c_str(),
      fps);
  // Generous bounds for a loaded machine; the figures are printed above.
  check(ms(arrived - sent) < 2000, "the last step reaches the page within 2 s of being sent");
  check(page_ms < 500 || fps >= 15, "the page keeps drawing during the burst (15 frames/s or more)");
}

// F1 and the page's fallback both reach the desktop's handler for web
// addresses (a stand-in that writes them to --opened).
void opening_addresses(GtkShell& shell) {
  if (opened_file.empty()) return;
  WebKitWebView* view = shell.web_view();
  auto opened = [] {
    gchar* text = nullptr;
    std::string out;
    if (g_file_get_contents(opened_file.c_str(), &text, nullptr, nullptr)) out = text;
    g_free(text);
    return out;
  };
  auto wait_opened = [&](const std::string& url) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (opened().find(url + "\n") != std::string::npos) return true;
      pump(100);
    }
    return false;
  };
  gtk_widget_grab_focus(GTK_WIDGET(view));
  js(view, "document.activeElement?.blur(); return '';");
  GdkEvent* press = gdk_event_new(GDK_KEY_PRESS);
  press->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  press->key.send_event = TRUE;
  press->key.time = GDK_CURRENT_TIME;
  press->key.keyval = GDK_KEY_F1;
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_F1, &keys,
                                        &n_keys) &&
      n_keys > 0)
    press->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(press, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  GdkEvent* release = gdk_event_copy(press);
  release->type = GDK_KEY_RELEASE;
  gtk_main_do_event(press);
  gtk_main_do_event(release);
  gdk_event_free(press);
  gdk_event_free(release);
  check(wait_opened("https://morvane.app/docs/morvane/"), "F1 opens the documentation in the browser");
  // What open_url does when open_in_browser refuses an address: a new
  // window of the page's own, long after any click.
  js(view,
     "setTimeout(() => window.open('https://example.invalid/?a=1&b=2', '_blank', 'noopener,noreferrer'), 50);"
     "return '';");
  check(wait_opened("https://example.invalid/?a=1&b=2"), "the page's new-window fallback opens the browser");
}

// Clicks what `selector` finds, as a user's click would reach React.
std::string click(WebKitWebView* view, const std::string& selector) {
  return js(view, "const e = document.querySelector(" + to_text(Json(selector)) +
                      "); if (!e) return 'missing';"
                      " e.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true})); return 'ok';");
}

std::string row_selector(const std::string& name) {
  return "[data-testid=\"file-row\"][data-name=" + to_text(Json(name)) + "]";
}

// A folder made by the caller goes into a vault through the compress dialog,
// and comes out again through the extract page, as a user would do it.
void round_trip(WebKitWebView* view) {
  const std::string dir = round_trip_dir, vault = dir + "/data.mrvn", out = dir + "/out";
  js(view, "localStorage.removeItem('morvane_saved_tabs'); localStorage.setItem('morvane_last_dir', " +
               to_text(Json(dir)) + "); return '';");
  webkit_web_view_load_uri(view, "morvane://app/");
  check(wait_for(view, "!!document.querySelector(" + to_text(Json(row_selector("data"))) + ")"),
        "the main window lists the folder to compress");
  check(click(view, row_selector("data")) == "ok", "the folder is selected");
  check(wait_for(view, "!document.querySelector('[data-testid=\"tool-add\"]').disabled", 10000) &&
            click(view, "[data-testid=\"tool-add\"]") == "ok",
        "Add to Archive is offered for the selection");
  check(wait_for(view, "!!document.querySelector('[data-testid=\"compress-dialog\"]')"), "the compress dialog opens");
  check(js(view, "return document.querySelector('[data-testid=\"compress-output\"]').value;") == vault,
        "the dialog proposes a vault beside the folder");
  // Every stage the dialog shows, to see the engine's own events arrive.
  js(view,
     "window.__stages = new Set(); new MutationObserver(() => { const s = document.querySelector("
     "'[data-testid=\"compress-stage\"]'); if (s) window.__stages.add(s.textContent); })"
     ".observe(document.body, {subtree: true, childList: true, characterData: true}); return '';");
  click(view, "[data-testid=\"compress-submit\"]");
  check(wait_for(view, "document.body.textContent.includes('Archive created successfully!')", 120000),
        "the dialog reports the vault written");
  check(wait_for(view, "!document.querySelector('[data-testid=\"compress-dialog\"]')", 10000),
        "the dialog closes after success");
  check(g_file_test(vault.c_str(), G_FILE_TEST_IS_REGULAR), "the vault is on disk");
  std::printf("compress stages seen: %s\n", js(view, "return JSON.stringify([...window.__stages]);").c_str());

  check(wait_for(view, "!!document.querySelector(" + to_text(Json(row_selector("data.mrvn"))) + ")"),
        "the main window shows the new vault");
  click(view, row_selector("data.mrvn"));
  check(click(view, "[data-testid=\"tool-extract\"]") == "ok" &&
            wait_for(view, "!!document.querySelector('[data-testid=\"extract-page\"]')"),
        "Extract opens the extract page");
  check(wait_for(view, "document.querySelector('[data-testid=\"extract-entries\"]')?.textContent.includes('a.txt')"),
        "the extract page lists the vault");
  // A controlled field takes a value through its native setter and an
  // input event, as typing would give it.
  js(view,
     "const f = document.querySelector('[data-testid=\"extract-output\"]');"
     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, " +
         to_text(Json(out)) + "); f.dispatchEvent(new Event('input', {bubbles: true})); return '';");
  check(js(view, "return document.querySelector('[data-testid=\"extract-output\"]').value;") == out,
        "the destination is set");
  click(view, "[data-testid=\"extract-submit\"]");
  check(wait_for(view, "document.body.textContent.includes('Extraction complete!')", 120000),
        "the extract page reports success");
  check(wait_for(view, "!document.querySelector('[data-testid=\"extract-page\"]')", 10000),
        "the extract page goes back to the main window");
}

void drive(GtkShell& shell) {
  WebKitWebView* view = shell.web_view();
  record_violations(view);
  const std::string mounted =
      "!document.getElementById('startup-splash') && !!document.querySelector('[data-testid=\"main-window\"]')";
  // A launch action may move on to the extraction page at once.
  check(
      wait_for(view,
               "!document.getElementById('startup-splash') && !!document.querySelector('[data-testid=\"main-window\"], "
               "[data-testid=\"extract-page\"]')"),
      "the front end mounts over the splash");
  if (!round_trip_dir.empty()) {
    round_trip(view);
    post(view, "close_app");
    return;
  }
  const std::string sheet =
      js(view, "try { return String(document.styleSheets[1].cssRules.length > 0); } catch (e) { return String(e); }");
  check(sheet == "true", "the style sheet applies (" + sheet + ")");
  check(js(view, "return document.title;") == "Morvane - Compress \u2022 Encrypt \u2022 Protect", "the page title");

  clear_cancel();
  check(post(view, "cancel_operation") == R"({"ok":true,"value":null})", "a synchronous command answers");
  check(cancel_requested(), "cancel_operation set the cancel flag");
  const std::string listed = post(view, "list_archive", R"({"archivePath":"/nonexistent.zip"})");
  check(listed.rfind(R"({"ok":false,"error":")", 0) == 0 && listed.find("nonexistent.zip") != std::string::npos,
        "an asynchronous command answers from its task (" + listed + ")");
  check(post(view, "nope_nope_nope") == R"({"ok":false,"error":"Command nope_nope_nope not found"})",
        "an unknown command is refused");
  check(
      post(view, "split_archive", R"({"archivePath":"/a"})") ==
          R"({"ok":false,"error":"invalid args `path` for command `split_archive`: command split_archive missing required key path"})",
      "argument failures reach the page unchanged");

  check(js(view, "try { eval('1'); return 'allowed'; } catch (e) { return 'blocked'; }") == "blocked",
        "the content-security policy is in force (eval refused)");
  check(js(view, "return typeof window.morvane + typeof window.__morvane;") == "undefinedundefined",
        "no global script interface is injected");
  check(shell.launch_arguments() == launch_args, "the launch arguments reach the commands");
  check_launch(view);

  bridge_round_trip(shell);
  event_burst(shell);
  opening_addresses(shell);

  js(view,
     "window.__smoke = []; window.addEventListener('morvane:event', (e) => window.__smoke.push(e.detail)); return '';");
  report_progress(shell, kCompressProgress, 5, "<b>not html</b>");
  check(wait_for(view, "window.__smoke.length === 2", 5000), "events reach the page");
  check(js(view, "return window.__smoke[0];") ==
            R"({"event":"compress_progress","payload":{"percent":5,"stage":"<b>not html</b>"}})",
        "the payload event comes first, intact");

  if (!store_value.empty()) {
    check(js(view, "localStorage.setItem('morvane_smoke', " + to_text(Json(store_value)) +
                       "); return localStorage.getItem('morvane_smoke');") == store_value,
          "local storage works on the app scheme");
  }
  if (!expect_value.empty()) {
    check(js(view, "return localStorage.getItem('morvane_smoke') ?? 'missing';") == expect_value,
          "local storage survived the restart");
  }

  js(view, "location.href = 'https://example.invalid/'; return '';");
  pump(500);
  check(is_app_uri(webkit_web_view_get_uri(view)), "navigation to another origin is refused");

  // The main window starts in the folder it showed last: give it one.
  gchar* folder = g_dir_make_tmp("morvane-smoke-folder-XXXXXX", nullptr);
  const std::string sub = std::string(folder) + "/sub";
  g_mkdir(sub.c_str(), 0700);
  g_file_set_contents((sub + "/inside.txt").c_str(), "inside", -1, nullptr);
  js(view, "localStorage.removeItem('morvane_saved_tabs'); localStorage.setItem('morvane_last_dir', " +
               to_text(Json(std::string(folder))) + "); return '';");

  webkit_web_view_load_uri(view, "morvane://app/extract");
  check(wait_for(view, "!!document.querySelector('[data-testid=\"extract-page\"]')"),
        "a history path is served the page and shows its route");
  check(js(view, "return location.pathname;") == "/extract", "the path stays in the address");
  webkit_web_view_load_uri(view, "morvane://app/");
  check(wait_for(view, mounted), "the main window shows again");
  check(wait_for(view, "!!document.querySelector('[data-testid=\"file-row\"][data-name=\"sub\"]')"),
        "the main window lists the folder it showed last");
  js(view,
     "document.querySelector('[data-testid=\"file-row\"][data-name=\"sub\"]')"
     ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return '';");
  check(wait_for(view, "!!document.querySelector('[data-testid=\"file-row\"][data-name=\"inside.txt\"]')"),
        "a double click opens a folder");
  g_remove((sub + "/inside.txt").c_str());
  g_rmdir(sub.c_str());
  g_rmdir(folder);
  g_free(folder);
  pump(1500);  // let the page paint
  check(js(view, "return JSON.stringify(window.__violations ?? 'no recorder');") == "[]",
        "no content-security policy violation was reported");
  screenshot(shell);
  check_dialog(view);
  check_drag(shell, view);
  check_registration();

  // Ends the program through the command, as the front end does.
  post(view, "close_app");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (!std::strcmp(argv[i], "--screenshot"))
      screenshot_path = argv[i + 1];
    else if (!std::strcmp(argv[i], "--store"))
      store_value = argv[i + 1];
    else if (!std::strcmp(argv[i], "--expect-stored"))
      expect_value = argv[i + 1];
    else if (!std::strcmp(argv[i], "--opened"))
      opened_file = argv[i + 1];
    else if (!std::strcmp(argv[i], "--round-trip"))
      round_trip_dir = argv[i + 1];
  }
  if (i < argc && !std::strcmp(argv[i], "--")) launch_args.assign(argv + i + 1, argv + argc);
  const int status = app_main(FRONTEND_ASSETS, launch_args,
                              [](GtkShell& shell) { GtkShell::on_main_thread([&shell] { drive(shell); }); });
  check(status == 0, "the program ends with status 0 after close_app");
  std::printf("%zu failed\n", failures.size());
  return failures.empty() ? 0 : 1;
}
