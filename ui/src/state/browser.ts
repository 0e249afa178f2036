// The main window's browsing state and its operations, gathered from the
// files that hold one concern each: the stores (browser_state), what the
// screens show of them (selectors), moving through folders and archives
// (navigation), the tabs, the dialogs opened from many places (openers) and
// deleting files (delete).
import { duplicates, rename, selection } from "./browser_state";
import { dialog } from "./dialogs";
import { menus } from "./menus";
import { message } from "./messages";
import { refresh_view } from "./navigation";

export * from "./browser_state";
export * from "./delete";
export * from "./navigation";
export * from "./openers";
export * from "./selectors";
export * from "./tabs";

// The main window after a failure, for "Try again": its dialogs, overlays
// and selection as they start, the folder read again. The tabs and the
// view's settings stay.
export function reset_main_window(): void {
  for (const store of [dialog, duplicates, rename, menus, selection, message]) store.reset();
  refresh_view();
}
