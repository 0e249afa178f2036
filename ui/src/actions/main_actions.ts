// Every action of the main window, declared once: the ribbon, the menus, the
// right-click menus and the keys all read this table, so a shortcut shown
// beside a label is the key that runs it.
import { name_serves } from "../api/formats";
import { CONTACT_URL, DOCS_URL } from "../links";
import { is_archive_name, open_url, pick_archive } from "../helpers";
import { trash_name } from "../helpers/platform";
import * as ops from "../screens/archive/operations";
import {
  can_go_up,
  close_archive_view,
  close_tab,
  cycle_tab,
  folder,
  go_up,
  new_tab,
  open_archive_view,
  open_checksums,
  open_compress_dialog,
  open_delete_confirmation,
  open_extract_page,
  open_sfx_dialog,
  refresh_view,
  rename,
  select_all,
  selected_archive,
  selected_paths,
  selected_rows,
  selection,
  set_filter,
  switch_tab,
  tabs,
  view,
  clear_selection,
  current_shown_rows,
} from "../state/browser";
import { close_dialog, dialog, open_dialog } from "../state/dialogs";
import { find_duplicates, start_rename } from "../state/file_ops";
import { menus } from "../state/menus";
import { show_message } from "../state/messages";
import type { Action } from "./keys";
import { open_command, open_item } from "./open";

export const current_archive = () => selected_archive(is_archive_name);

const in_archive = () => folder.get().archive !== null;
const count = () => selection.get().paths.size;

export async function new_action(): Promise<void> {
  const paths = selected_rows().map((r) => r.path);
  if (paths.length) {
    open_compress_dialog(paths);
    return;
  }
  const picked = await pick_archive(folder.get().currentPath);
  open_compress_dialog(picked ? [picked] : []);
}

// In the archive view, the selected entries (all of them when none is
// selected); in the folder view, the selected archive, else the page asks.
export function extract_action(): void {
  const archive = folder.get().archive;
  if (archive) {
    const selectedItems = selected_paths();
    return open_extract_page({
      archivePath: archive.archivePath,
      ...(selectedItems.length ? { selectedItems } : {}),
    });
  }
  const selected = current_archive();
  if (selected) return open_extract_page({ archivePath: selected.path });
  open_extract_page();
}

export function verify_action(): void {
  const selected = current_archive();
  if (selected) return void ops.verify_archive_item({ path: selected.path, name: selected.name, size: selected.size });
  const archive = folder.get().archive;
  if (archive) {
    return void ops.verify_archive_item({
      path: archive.archivePath,
      name: archive.archiveName,
      size: archive.totalSize,
    });
  }
  show_message("Select an archive to verify cryptographic integrity.", "info");
}

// The order Escape closes and clears things in: the dialog first, then the
// rename line, the filter, the archive view and last the selection.
export type EscapeStep =
  "none" | "close-dialog" | "cancel-rename" | "clear-filter" | "close-archive" | "clear-selection";

export function escape_step(): EscapeStep {
  const d = dialog.get();
  if (d) {
    // A deletion under way finishes first; the checksums dialog closes itself.
    if (d.kind === "confirm" && d.busy) return "none";
    if (d.kind === "checksums") return "none";
    return "close-dialog";
  }
  if (rename.get() !== null) return "cancel-rename";
  if (view.get().filter !== "") return "clear-filter";
  if (in_archive()) return "close-archive";
  return "clear-selection";
}

const ESCAPE: Record<Exclude<EscapeStep, "close-archive">, () => void> = {
  none: () => {},
  "close-dialog": () => close_dialog(),
  "cancel-rename": () => rename.set(null),
  "clear-filter": () => set_filter(""),
  "clear-selection": clear_selection,
};

const ESC = { key: "Escape" };

// The row the keyboard is on, else the first selected one.
export function cursor_row() {
  const { cursor, paths } = selection.get();
  const shown = current_shown_rows();
  return shown.find((r) => r.path === cursor && (paths.has(r.path) || r.name === "..")) ?? selected_rows()[0];
}

// Opens the row menu of the keyboard's row beside it.
export function open_row_menu(): void {
  const row = cursor_row();
  if (!row) return;
  const index = current_shown_rows().indexOf(row);
  const box = document.getElementById(`file-row-${index}`)?.getBoundingClientRect() ??
    document.querySelector("[data-testid='file-list']")?.getBoundingClientRect() ?? { left: 0, bottom: 0 };
  menus.set({ item: { x: box.left + 24, y: box.bottom, row, keyboard: true }, tab: null, favorite: null });
}

export function by_id(list: readonly Action[]): Record<string, Action> {
  return Object.fromEntries(list.map((a) => [a.id, a]));
}

// The actions of the file list and its menus.
export const WINDOW_ACTIONS: readonly Action[] = [
  { id: "new-archive", label: "New Archive...", keys: [{ key: "n", ctrl: true }], perform: () => void new_action() },
  {
    id: "open",
    label: "Open Archive or Folder...",
    keys: [{ key: "o", ctrl: true }],
    perform: () => void open_command(),
  },
  {
    id: "add-to-archive",
    label: "Add to Archive...",
    // Ctrl+A is Select All.
    keys: [{ key: "a", ctrl: true, shift: true }],
    enabled: () => !in_archive() && count() > 0,
    perform: () => open_compress_dialog(selected_rows().map((r) => r.path)),
  },
  { id: "extract", label: "Extract Archive...", keys: [{ key: "e", ctrl: true }], perform: extract_action },
  {
    id: "extract-all",
    label: "Extract Entire Archive",
    enabled: in_archive,
    perform: () => {
      const archive = folder.get().archive;
      if (archive) open_extract_page({ archivePath: archive.archivePath });
    },
  },
  {
    id: "rename",
    label: "Rename",
    keys: [{ key: "F2" }],
    enabled: () => !in_archive() && count() === 1,
    perform: () => start_rename(selected_rows()[0]),
  },
  {
    id: "delete",
    label: `Move to ${trash_name()}`,
    keys: [{ key: "Delete" }],
    keyGroup: "delete",
    enabled: () => !in_archive() && count() > 0,
    perform: () => open_delete_confirmation(selected_rows(), false),
  },
  {
    id: "delete-from-archive",
    label: "Delete from Archive",
    keys: [{ key: "Delete" }],
    keyGroup: "delete",
    enabled: () => name_serves(folder.get().archive?.archivePath ?? "", "edited") && count() > 0,
    perform: () => void ops.delete_from_archive(selected_rows()),
  },
  {
    id: "shred",
    label: "Secure Shred",
    keys: [{ key: "Delete", shift: true }],
    enabled: () => !in_archive() && selected_rows().some((r) => r.is_file),
    perform: () =>
      open_delete_confirmation(
        selected_rows().filter((r) => !r.is_dir),
        true,
      ),
  },
  {
    id: "checksums",
    label: "Calculate Checksums...",
    enabled: () => !in_archive() && count() === 1,
    perform: () => open_checksums(selected_rows()[0]),
  },
  {
    id: "inspect",
    label: "Inspect Archive",
    enabled: () => current_archive() !== null,
    perform: () => {
      const a = current_archive();
      if (a) void open_archive_view(a.path, a.name);
    },
  },
  {
    id: "close-archive",
    label: "Close Archive",
    keys: [ESC],
    keyGroup: "escape",
    place: "anywhere",
    enabled: () => escape_step() === "close-archive",
    perform: close_archive_view,
  },
  {
    id: "open-selected",
    label: "Open",
    keys: [{ key: "Enter" }],
    keepDefault: true,
    enabled: () => cursor_row() !== undefined,
    perform: () => {
      const row = cursor_row();
      if (row) void open_item(row);
    },
  },
  {
    id: "go-up",
    label: "Up One Level",
    keys: [{ key: "ArrowUp", alt: true }, { key: "Backspace" }],
    enabled: can_go_up,
    perform: go_up,
  },
  { id: "refresh", label: "Refresh", keys: [{ key: "F5" }], perform: refresh_view },
  { id: "select-all", label: "Select All", keys: [{ key: "a", ctrl: true }], perform: select_all },
  {
    id: "row-menu",
    label: "Show Menu",
    keys: [{ key: "F10", shift: true }, { key: "ContextMenu" }],
    enabled: () => cursor_row() !== undefined,
    perform: open_row_menu,
  },
  // Tabs.
  {
    id: "new-tab",
    label: "New Tab",
    keys: [{ key: "t", ctrl: true }],
    perform: () => new_tab(folder.get().currentPath),
  },
  {
    id: "close-tab",
    label: "Close Tab",
    keys: [{ key: "w", ctrl: true }],
    perform: () => close_tab(tabs.get().activeId),
  },
  { id: "next-tab", label: "Next Tab", keys: [{ key: "Tab", ctrl: true }], perform: () => cycle_tab(1) },
  {
    id: "previous-tab",
    label: "Previous Tab",
    keys: [{ key: "Tab", ctrl: true, shift: true }],
    perform: () => cycle_tab(-1),
  },
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n): Action => ({
    id: `tab-${n}`,
    label: `Tab ${n}`,
    keys: [{ key: String(n), ctrl: true }],
    enabled: () => n <= tabs.get().tabs.length,
    perform: () => switch_tab(tabs.get().tabs[n - 1].id),
  })),
  // Tools.
  { id: "sfx", label: "Create SFX Archive (.exe)", perform: open_sfx_dialog },
  { id: "verify", label: "Test / Verify Archive Integrity", keys: [{ key: "v", ctrl: true }], perform: verify_action },
  {
    id: "encrypt",
    label: "Encrypt Archive (Vault)...",
    keys: [{ key: "l", ctrl: true }],
    enabled: () => !in_archive(),
    perform: () =>
      open_compress_dialog(
        selected_rows().map((r) => r.path),
        undefined,
        true,
      ),
  },
  { id: "decrypt", label: "Decrypt Archive...", keys: [{ key: "u", ctrl: true }], perform: extract_action },
  {
    id: "benchmark",
    label: "Benchmark System",
    keys: [{ key: "b", ctrl: true }],
    perform: () => open_dialog({ kind: "benchmark" }),
  },
  { id: "duplicates", label: "Optimize Deduplication", perform: () => void find_duplicates() },
  {
    id: "split",
    label: "Split Archive...",
    keys: [{ key: "s", ctrl: true }],
    perform: () => void ops.split_archive_action(),
  },
  { id: "join", label: "Join Volumes...", perform: () => void ops.join_volumes_action() },
  { id: "repair", label: "Repair Archive...", perform: () => void ops.repair_archive_action() },
  {
    id: "convert",
    label: "Convert Format...",
    enabled: () => current_archive() !== null,
    perform: () => {
      const a = current_archive();
      if (a) void ops.convert_archive_item({ path: a.path, name: a.name, size: a.size });
    },
  },
  {
    id: "settings",
    label: "Settings...",
    keys: [{ key: ",", ctrl: true }],
    perform: () => open_dialog({ kind: "settings" }),
  },
  { id: "support", label: "Support", perform: () => open_url(CONTACT_URL) },
  { id: "about", label: "About Morvane", perform: () => open_dialog({ kind: "about" }) },
];

// Escape, heard even when the focus was dropped outside an open dialog.
export const ESCAPE_ACTIONS: readonly Action[] = [
  {
    id: "escape",
    label: "Close or Clear",
    keys: [ESC],
    keyGroup: "escape",
    place: "anywhere",
    enabled: () => {
      const step = escape_step();
      return step !== "none" && step !== "close-archive";
    },
    perform: () => {
      const step = escape_step();
      if (step !== "close-archive") ESCAPE[step]();
    },
  },
];

// Keys of every screen.
export const APP_ACTIONS: readonly Action[] = [
  { id: "docs", label: "Documentation", keys: [{ key: "F1" }], perform: () => open_url(DOCS_URL) },
];

export const ALL_ACTIONS: readonly Action[] = [...WINDOW_ACTIONS, ...ESCAPE_ACTIONS, ...APP_ACTIONS];
export const ACTIONS = by_id(ALL_ACTIONS);
