// Test driver, run under wine, reporting what it saw on stdout:
//   dialog_driver dialog PROGRAM DESTINATION
//     starts a self-extracting program, checks its dialog, presses Extract
//     by sending the click the button would send, dismisses the completion
//     box;
//   dialog_driver box PROGRAM [ARGS...]
//     starts the program and dismisses the first message box it shows.
// Every message box is reported with its title and its text.
// Exit status: the program's own, or 90+ when a step failed.
#ifndef UNICODE
#define UNICODE
#endif
// windows.h first: the other system headers need its definitions.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

struct FindBox {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK find_box(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindBox*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = {}, title[128] = {};
  GetClassNameW(hwnd, cls, 64);
  GetWindowTextW(hwnd, title, 128);
  if (pid == f->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
    std::wprintf(L"box: %ls\n", title);
    // The message itself: the static control every message box carries.
    wchar_t text[4096] = {};
    if (HWND message = GetDlgItem(hwnd, 0xFFFF)) GetWindowTextW(message, text, 4096);
    std::wprintf(L"box text: %ls\n", text);
    f->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

std::wstring text_of(HWND w) {
  wchar_t buf[1024] = {};
  GetWindowTextW(w, buf, 1024);
  return buf;
}

}  // namespace

HWND wait_for_box(DWORD pid) {
  FindBox f{pid, nullptr};
  for (int i = 0; i < 1200 && !f.found; ++i) {  // up to 120 s on a loaded machine
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&f));
    if (!f.found) Sleep(100);
  }
  return f.found;
}

int finish(PROCESS_INFORMATION& pi) {
  if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    return 96;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  std::wprintf(L"exit: %lu\n", code);
  std::fflush(stdout);
  return int(code);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 91;
  std::wstring mode = argv[1];
  std::wstring cmd = L"\"" + std::wstring(argv[2]) + L"\"";
  for (int i = 3; mode == L"box" && i < argc; ++i) cmd += L" \"" + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 92;
  if (mode == L"box") {
    HWND box = wait_for_box(pi.dwProcessId);
    if (!box) {
      TerminateProcess(pi.hProcess, 1);
      return 95;
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return finish(pi);
  }
  if (mode != L"dialog" || argc != 4) return 91;

  HWND window = nullptr;
  for (int i = 0; i < 1200 && !window; ++i) {  // up to 120 s on a loaded machine
    window = FindWindowW(L"MorvaneSfxDialogClass", nullptr);
    if (!window) Sleep(100);
  }
  if (!window) {
    TerminateProcess(pi.hProcess, 1);
    return 93;
  }
  // The window exists before its controls do: the stub creates them after
  // the frame, so wait for the last one before looking at any.
  for (int i = 0; i < 1200 && !GetDlgItem(window, 108); ++i) Sleep(100);
  std::wprintf(L"window: %ls\n", text_of(window).c_str());
  for (int id = 101; id <= 108; ++id) {
    HWND c = GetDlgItem(window, id);
    std::wprintf(L"control %d: %ls\n", id, c ? text_of(c).c_str() : L"<missing>");
    if (!c) {
      TerminateProcess(pi.hProcess, 1);
      return 94;
    }
  }
  SendMessageW(GetDlgItem(window, 101), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
  // No file manager under the test: leave the folder closed.
  SendMessageW(GetDlgItem(window, 103), BM_SETCHECK, BST_UNCHECKED, 0);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(107, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 107)));

  HWND box = wait_for_box(pi.dwProcessId);
  if (!box) {
    TerminateProcess(pi.hProcess, 1);
    return 95;
  }
  std::wprintf(L"status: %ls\n", text_of(GetDlgItem(window, 106)).c_str());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return finish(pi);
}
