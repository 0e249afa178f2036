// The self-extracting program for Windows: finds its payload, then either
// extracts it silently (-y) or offers a small dialog.
//
// One thread. The extraction runs inside the Extract click and pumps the
// message queue between entries, so the window repaints and Cancel or the
// close box can ask it to stop; a quit message seen while pumping is posted
// again once the extraction has stopped, so the program always ends.
#ifndef UNICODE
#define UNICODE
#endif
// windows.h first: the other system headers need its definitions.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sfx/stub_core.h"

namespace fs = std::filesystem;
using namespace morvane::sfx;

namespace {

// The test driver uses these numbers directly: it expects a control for each id from 101 to 108,
// fills in 101, clears 103 and sends a click for 107. A change here has to be made there too.
enum : int {
  kIdDestination = 101,
  kIdBrowse = 102,
  kIdOpenAfter = 103,
  kIdOverwrite = 104,
  kIdProgress = 105,
  kIdStatus = 106,
  kIdExtract = 107,
  kIdCancel = 108,
};

// The driver also finds the dialog by this class name.
constexpr wchar_t kClassName[] = L"MorvaneSfxDialogClass";
constexpr wchar_t kTitle[] = L"Morvane Self-Extracting Archive";

// Everything the window procedure, the observer and the button handlers share. wWinMain fills in
// the path, payload, count and destination before run_dialog creates the window and stores the
// handles. All of it is touched by one thread, so there are no locks.
struct State {
  fs::path self;
  PayloadRange payload;
  uint64_t entry_count = 0;
  fs::path destination;
  HWND window = nullptr, dest_edit = nullptr, browse = nullptr, open_after = nullptr, overwrite = nullptr,
       progress = nullptr, status = nullptr, extract = nullptr, cancel = nullptr;
  bool extracting = false;
  bool stop = false;       // Cancel or close pressed while extracting
  bool quit_seen = false;  // a quit message arrived while pumping
} g;

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted: "é" is 2 bytes in and 1 wide character out. Empty text returns early
// because the system call treats a length of zero as an error.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

// The reverse of widen, with the same two calls and the same early return for empty text.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring path_text(const fs::path& p) { return widen(path_to_utf8(p)); }

// Names as the file system compares them: the system's own upper-case
// mapping, which reaches beyond ASCII (É and é are one name).
void fold_windows_case(std::string& utf8) {
  std::wstring w = widen(utf8);
  if (w.empty()) return;
  std::wstring up(w.size(), L'\0');
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), int(w.size()), up.data(),
                              int(up.size()), nullptr, nullptr, 0);
  // Zero means the mapping failed, for instance because the result did not fit the buffer. Folding
  // ASCII letters alone still catches the common clashes.
  if (n <= 0) {
    fold_ascii_case(utf8);
    return;
  }
  up.resize(size_t(n));
  utf8 = narrow(up);
}

// The first few lines of a list, and how many more there are.
std::wstring listed(const std::vector<std::string>& lines) {
  constexpr size_t kShown = 10;
  std::wstring text;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) text += L"\n" + widen(lines[i]);
  if (lines.size() > kShown) text += L"\n... and " + std::to_wstring(lines.size() - kShown) + L" more";
  return text;
}

// A GUI program has no console of its own; borrow the parent's when there is
// one so the silent mode's line and errors reach it.
void attach_console() {
  // An output handle that already works, such as a redirect to a file or a pipe, is kept; opening
  // the console over it would send the text to the wrong place.
  if (GetStdHandle(STD_OUTPUT_HANDLE) && GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    // The C streams were set up at start, before there was a console, so attaching alone does not
    // connect them. If the parent has no console either, they stay as they were.
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
}

void show_engine_info() {
  MessageBoxW(nullptr,
              L"Morvane Self-Extracting Archive Engine v0.2.0\n\n"
              L"This executable is a self-extracting stub used by Morvane to package files into standalone "
              L"Windows .exe archives.\n\n"
              L"To create an SFX archive, use Morvane's 'SFX Archive' command.",
              L"Morvane SFX Engine", MB_OK | MB_ICONINFORMATION);
}

// Shows progress and keeps the window alive during extract_payload, which otherwise blocks the
// thread. The core announces an entry and then asks for a stop, so a Cancel handled in on_entry
// takes effect before that entry is written.
class DialogObserver final : public ExtractObserver {
 public:
  void on_entry(uint64_t index, uint64_t count, std::string_view name) override {
    // The index counts from 0 and the display from 1: the first of four entries shows "1/4" and
    // moves the bar to 1, and the last fills it.
    SendMessageW(g.progress, PBM_SETPOS, WPARAM(index + 1), 0);
    std::wstring text = L"Extracting (" + std::to_wstring(index + 1) + L"/" + std::to_wstring(count) + L"): " +
                        widen(std::string(name));
    SetWindowTextW(g.status, text.c_str());
    MSG msg;
    // Takes what is waiting and returns without blocking. Dispatching can enter sfx_window_proc
    // while on_extract is still on the stack, which is why the handlers there look at g.extracting
    // first.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        g.quit_seen = true;
        g.stop = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  bool stop_requested() override { return g.stop; }
};

// Cancel stays enabled, since it is the way to stop a run. The destination field does too, but
// on_extract reads it once before the first message is pumped, so later typing does not move the
// files.
void set_busy(bool busy) {
  EnableWindow(g.extract, !busy);
  EnableWindow(g.browse, !busy);
}

void on_extract() {
  set_busy(true);
  wchar_t buf[1024] = {};
  GetWindowTextW(g.dest_edit, buf, 1024);
  // An emptied field falls back to the destination chosen at start.
  fs::path dest = buf[0] ? path_from_utf8(narrow(buf)) : g.destination;
  bool open_after = SendMessageW(g.open_after, BM_GETCHECK, 0, 0) == BST_CHECKED;
  bool overwrite = SendMessageW(g.overwrite, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The range ends at the entry count, so the observer can use entry numbers as positions.
  SendMessageW(g.progress, PBM_SETRANGE32, 0, LPARAM(g.entry_count));
  SendMessageW(g.progress, PBM_SETPOS, 0, 0);

  DialogObserver observer;
  // Must be set before extract_payload runs: from the first announced entry on, the window
  // procedure uses it to choose between asking for a stop and closing the window.
  g.extracting = true;
  g.stop = false;
  ExtractReport report;
  std::string error;
  bool cancelled = false;
  try {
    report = extract_payload(g.self, g.payload, dest, overwrite, &observer, fold_windows_case);
  } catch (const ExtractCancelled&) {
    cancelled = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  g.extracting = false;

  // The flag is tested besides the exception, so a stop that coincides with some other error still
  // closes the window instead of showing an error box.
  if (cancelled || g.stop) {
    // Asked to stop: end as the user asked, whatever the extraction did.
    DestroyWindow(g.window);
    // If the window was already gone, DestroyWindow sends no WM_DESTROY and so posts no quit. The
    // loop in run_dialog would then wait forever.
    if (g.quit_seen) PostQuitMessage(0);
    return;
  }
  if (!error.empty() || !report.failed.empty()) {
    std::wstring text = L"Failed to extract archive:\n" + widen(error);
    // An exception leaves the report empty, so its text stands alone. Without one, the run went
    // through to the end and the box gives both counts, followed by the entries that failed.
    if (error.empty()) {
      text += std::to_wstring(report.failed.size()) + L" entries could not be extracted (" +
              std::to_wstring(report.written) + L" files extracted to " + path_text(dest) + L"):" +
              listed(report.failed);
      if (!report.renamed.empty()) text += L"\n\nSaved under other names:" + listed(report.renamed);
    }
    // Set before the box opens, because the box blocks until it is dismissed and the window behind
    // it stays in view. The success path keeps the same order, and the driver reads the status
    // while the box is up.
    SetWindowTextW(g.status, L"Ready to extract.");
    MessageBoxW(nullptr, text.c_str(), L"Extraction Error", MB_OK | MB_ICONERROR);
    // Only after the box is closed. It has no owner window and runs its own message loop, so the
    // dialog behind it still takes clicks, and an earlier call would allow a second run under the
    // open box.
    set_busy(false);
    return;
  }
  std::wstring done = L"Completed: " + std::to_wstring(report.written) + L" files extracted successfully.";
  SetWindowTextW(g.status, done.c_str());
  SendMessageW(g.progress, PBM_SETPOS, WPARAM(g.entry_count), 0);
  std::error_code ec;
  // The overload with an error code does not throw, so a destination that is missing or cannot be
  // queried is simply not opened.
  if (open_after && fs::is_directory(dest, ec)) {
    // The shell's own open verb on the folder's full path: no program is
    // looked up by a bare name that a planted file could shadow.
    std::wstring folder = dest.wstring();
    ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  std::wstring text = L"Extraction completed successfully!\n\n" + std::to_wstring(report.written) +
                      L" files extracted to:\n" + path_text(dest);
  // Names Windows takes for one could not all keep their own: say where
  // each went rather than let a file pass for another.
  if (!report.renamed.empty())
    text += L"\n\n" + std::to_wstring(report.renamed.size()) + L" entries were saved under other names:" +
            listed(report.renamed);
  MessageBoxW(nullptr, text.c_str(), L"Morvane SFX", MB_OK | MB_ICONINFORMATION);
  DestroyWindow(g.window);
}

void on_browse() {
  BROWSEINFOW bi{};
  bi.hwndOwner = g.window;
  bi.lpszTitle = L"Select destination folder for extraction:";
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  // Null means the user cancelled; the field keeps its text.
  if (!pidl) return;
  wchar_t path[MAX_PATH] = {};
  // Fails for an item that has no file system path, and the field is then left alone. The item
  // list belongs to the caller in both cases and is freed below.
  if (SHGetPathFromIDListW(pidl, path)) SetWindowTextW(g.dest_edit, path);
  CoTaskMemFree(pidl);
}

// Cases that break go on to DefWindowProcW, which answers WM_CLOSE by destroying the window. That
// leads to WM_DESTROY, whose quit message ends the loop in run_dialog.
LRESULT CALLBACK sfx_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // Returning 0 swallows the close, so the window and its controls outlive the running
      // extraction. on_extract destroys the window once extract_payload has returned.
      if (g.extracting) {
        g.stop = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      // The edit field reports its changes through WM_COMMAND too, with other codes in the high
      // word; those are left to the default handling.
      if (HIWORD(wp) != BN_CLICKED) break;
      switch (LOWORD(wp)) {
        case kIdBrowse:
          if (!g.extracting) on_browse();
          return 0;
        case kIdExtract:
          // The disabled button stops the mouse, but not a WM_COMMAND posted straight to the
          // window, as the driver does. This test keeps a second extraction from starting inside
          // the first.
          if (!g.extracting) on_extract();
          return 0;
        case kIdCancel:
          if (g.extracting)
            g.stop = true;
          else
            DestroyWindow(hwnd);
          return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A negative height asks for the height of the characters, without the internal leading. The
// caller owns the font and deletes it.
HFONT make_font(int height, int weight) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// Builds the window and its controls, then runs the message loop until a quit message. Needs
// g.destination and g.entry_count already set. COM is initialised first because the folder
// picker's new style depends on it.
int run_dialog(HINSTANCE instance, const PayloadSummary& summary) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Registers the progress bar's class; without it the control of that class below could not be
  // created.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = sfx_window_proc;
  wc.hInstance = instance;
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  g.window = CreateWindowExW(WS_EX_APPWINDOW, kClassName, kTitle, WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                             150, 150, 520, 300, nullptr, nullptr, instance, nullptr);
  if (!g.window) return 1;
  HFONT normal = make_font(-13, 400), bold = make_font(-14, 700);
  // For a child window the menu argument carries the control's id, which WM_COMMAND and GetDlgItem
  // use later. Plain labels pass 0 because nothing looks them up. The progress bar passes no font,
  // as it shows no text.
  auto control = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, int x, int y, int w, int h, int id,
                     HFONT font) {
    HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, g.window,
                             id ? reinterpret_cast<HMENU>(INT_PTR(id)) : nullptr, instance, nullptr);
    if (c && font) SendMessageW(c, WM_SETFONT, WPARAM(font), TRUE);
    return c;
  };
  // The summary says what was counted; the data is checked entry by entry
  // (CRC-32) while it is extracted.
  std::wstring summary_text = L"Payload contains " + std::to_wstring(summary.entry_count) + L" files (" +
                              widen(format_size(summary.total_size)) + L").";
  control(L"STATIC", kTitle, 0, 0, 20, 14, 460, 22, 0, bold);
  control(L"STATIC", summary_text.c_str(), 0, 0, 20, 38, 460, 18, 0, normal);
  control(L"STATIC", L"Extract files to destination folder:", 0, 0, 20, 68, 300, 18, 0, normal);
  g.dest_edit = control(L"EDIT", path_text(g.destination).c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                        WS_EX_CLIENTEDGE, 20, 88, 380, 25, kIdDestination, normal);
  g.browse = control(L"BUTTON", L"Browse...", BS_PUSHBUTTON | WS_TABSTOP, 0, 408, 87, 85, 27, kIdBrowse, normal);
  g.open_after = control(L"BUTTON", L"Open destination folder after extraction", BS_AUTOCHECKBOX, 0, 20, 122, 280, 20,
                         kIdOpenAfter, normal);
  g.overwrite =
      control(L"BUTTON", L"Overwrite existing files", BS_AUTOCHECKBOX, 0, 20, 144, 250, 20, kIdOverwrite, normal);
  g.progress = control(PROGRESS_CLASSW, nullptr, WS_BORDER, 0, 20, 172, 473, 16, kIdProgress, nullptr);
  g.status = control(L"STATIC", L"Ready to extract.", 0, 0, 20, 194, 473, 18, kIdStatus, normal);
  g.extract = control(L"BUTTON", L"Extract", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 308, 222, 95, 30, kIdExtract, bold);
  g.cancel = control(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 412, 222, 80, 30, kIdCancel, normal);
  SendMessageW(g.open_after, BM_SETCHECK, BST_CHECKED, 0);
  // Overwriting is on unless the user clears the box, which matches the silent mode.
  SendMessageW(g.overwrite, BM_SETCHECK, BST_CHECKED, 0);

  ShowWindow(g.window, SW_SHOW);
  UpdateWindow(g.window);
  MSG msg;
  // GetMessageW gives 0 for a quit message and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // WM_SETFONT does not hand the font over, so the fonts must last as long as the controls and are
  // deleted only after the loop.
  DeleteObject(normal);
  DeleteObject(bold);
  CoUninitialize();
  return 0;
}

}  // namespace

// Settles the path, the arguments and the payload first, then takes one of three ways: no archive,
// silent extraction or the dialog. The exit status is what a calling script sees, so each failure
// found here returns 1.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  // A path that does not fit is cut off and reported as the full buffer size, so n equal to the
  // size is a failure too. Going on would mean opening some other name.
  if (n == 0 || n >= buf.size()) {
    attach_console();
    std::fprintf(stderr, "Error: cannot find the program's own path\n");
    return 1;
  }
  g.self = fs::path(std::wstring(buf.data(), n));

  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  // If the split fails, argv is null and the list stays empty, so the program runs with its
  // defaults. The array is a single block, freed with one LocalFree.
  for (int i = 0; argv && i < argc; ++i) args.push_back(narrow(argv[i]));
  if (argv) LocalFree(argv);
  CommandLine cl = parse_command_line(args);
  g.destination = cl.destination ? path_from_utf8(*cl.destination) : default_destination(g.self);

  std::optional<PayloadRange> payload;
  try {
    payload = find_payload(g.self);
  } catch (const std::exception& e) {
    attach_console();
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  std::optional<PayloadSummary> summary;
  if (payload) summary = summarize_payload(g.self, *payload);
  // Two cases end here alike: a bare stub without a trailer, and a trailer whose range is no
  // readable ZIP.
  if (!payload || !summary) {
    // Nobody is there to close a box under the silent switch: a script that
    // ran us must get an answer, not a wait.
    if (cl.silent) {
      attach_console();
      std::fprintf(stderr, "Error: this program holds no archive to extract\n");
      return 1;
    }
    show_engine_info();
    return 0;
  }
  g.payload = *payload;
  g.entry_count = summary->entry_count;

  if (cl.silent) {
    attach_console();
    try {
      // The silent mode replaces existing files without asking and passes no observer, so there is
      // no progress and no way to cancel.
      ExtractReport report = extract_payload(g.self, g.payload, g.destination, true, nullptr, fold_windows_case);
      std::printf("Morvane SFX: Extracted %llu files to %s\n", static_cast<unsigned long long>(report.written),
                  path_to_utf8(g.destination).c_str());
      for (const auto& line : report.renamed) std::printf("Saved under another name: %s\n", line.c_str());
      // Flushed before the errors are written, so the lines keep their order when both streams go
      // to the same place.
      std::fflush(stdout);
      for (const auto& line : report.failed) std::fprintf(stderr, "Error: failed to extract %s\n", line.c_str());
      std::fflush(stderr);
      // One failed entry is enough for status 1, even though the others were written. Renamed
      // entries do not count as failures.
      return report.failed.empty() ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Error: %s\n", e.what());
      return 1;
    }
  }
  return run_dialog(instance, *summary);
}
