// Moving through folders and archives in the active tab: listing a folder,
// going up, opening an archive's listing and closing it again.
import { invoke } from "../api/commands";
import { Preferences, display_name, parent_path } from "../helpers";
import { clear_selection, folder, selection, set_filter, tabs, update_tab, type ArchiveContext } from "./browser_state";
import { show_message } from "./messages";
import { open_extract_page } from "./openers";
import { current_shown_rows } from "./selectors";

export function select_all(): void {
  const paths = new Set(
    current_shown_rows()
      .filter((r) => r.name !== "..")
      .map((r) => r.path),
  );
  selection.set((s) => ({ ...s, paths }));
}

// Lists a folder into a tab (the active one by default). Answers for a tab
// the user has left update that tab only, never the rows shown.
export async function load_folder(path?: string, clearFilter = false, tabId?: string): Promise<void> {
  const target = tabId ?? tabs.get().activeId;
  folder.set((f) => ({ ...f, loading: true, archive: null }));
  selection.set((s) => ({ ...s, anchor: -1 }));
  try {
    const rows = (await invoke("list_directory", path === undefined || path === "" ? {} : { path })) ?? [];
    if (tabs.get().activeId === target) {
      folder.set((f) => ({ ...f, rows, currentPath: path ? path : f.currentPath }));
      // What was selected and is still there stays selected; nothing else.
      selection.set((s) => {
        if (s.paths.size === 0) return s;
        const here = new Set(rows.map((r) => r.path));
        return { ...s, paths: new Set([...s.paths].filter((p) => here.has(p))) };
      });
      if (path) Preferences.lastDir = path;
      if (clearFilter) set_filter("");
    }
    if (path) update_tab(target, { path, label: display_name(path), archiveContext: null });
  } catch (error) {
    show_message(`Failed to load directory: ${error}`, "error");
  } finally {
    folder.set((f) => ({ ...f, loading: false }));
  }
}

export function navigate_to(path: string): Promise<void> {
  folder.set((f) => ({ ...f, archive: null }));
  return load_folder(path, true);
}

export function set_inner_path(innerPath: string): void {
  const archive = folder.get().archive;
  if (!archive) return;
  const next = { ...archive, innerPath };
  folder.set((f) => ({ ...f, archive: next }));
  update_tab(tabs.get().activeId, { archiveContext: next });
  set_filter("");
  clear_selection();
}

export function go_up(): void {
  const { archive, currentPath } = folder.get();
  if (archive) {
    if (archive.innerPath !== "") {
      const parts = archive.innerPath.split("/").filter((p) => p !== "");
      set_inner_path(parts.slice(0, -1).join("/"));
    } else {
      close_archive_view();
    }
    return;
  }
  const parent = parent_path(currentPath);
  if (parent !== null) void load_folder(parent, true);
}

export function refresh_view(): void {
  const { archive, currentPath } = folder.get();
  if (archive) void open_archive_view(archive.archivePath, archive.archiveName);
  else void load_folder(currentPath === "" ? undefined : currentPath, false);
}

// The archive listing asked for last: an answer to an earlier request (a
// slow archive opened before a quick one) is dropped.
let archive_request = 0;

// Lists an archive and shows it in the active tab; an archive that cannot
// be listed (one that needs a password, say) goes to the extraction page.
export async function open_archive_view(path: string, name: string): Promise<void> {
  const request = ++archive_request;
  const tab = tabs.get().activeId;
  const current = () => request === archive_request && tabs.get().activeId === tab;
  folder.set((f) => ({ ...f, loading: true }));
  try {
    const entries = (await invoke("list_archive", { archivePath: path, password: null })) ?? [];
    if (!current()) return;
    const totalSize = entries.reduce((sum, e) => sum + (e.size ?? 0), 0);
    const archive: ArchiveContext = { archivePath: path, archiveName: name, innerPath: "", entries, totalSize };
    folder.set((f) => ({ ...f, archive }));
    update_tab(tab, { label: `📦 ${name}`, archiveContext: archive });
    set_filter("");
    clear_selection();
  } catch (error) {
    if (!current()) return;
    show_message(`Failed to inspect archive: ${error}`, "error");
    open_extract_page({ archivePath: path });
  } finally {
    if (request === archive_request) folder.set((f) => ({ ...f, loading: false }));
  }
}

export function close_archive_view(): void {
  const { archive, currentPath } = folder.get();
  if (!archive) return;
  const target = parent_path(archive.archivePath) ?? currentPath;
  folder.set((f) => ({ ...f, archive: null }));
  update_tab(tabs.get().activeId, { label: display_name(target), archiveContext: null });
  void load_folder(target, true);
}
