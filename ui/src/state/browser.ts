// The main window's browsing state, one store per concern: the tabs, the
// folder or archive shown, the selection, the list's view (filter, sort,
// layout), the rename line and the duplicate search; and the operations on
// them that the ribbon, the menus, the keys and the screens share.
import { invoke, type ArchiveListEntry, type DuplicateGroup } from "../api/commands";
import {
  Preferences,
  build_archive_folder_view,
  display_name,
  parent_path,
  type FolderRow,
  type SavedTab,
} from "../helpers";
import { close_dialog, dialog_of, open_dialog, update_dialog } from "./dialogs";
import { show_message } from "./messages";
import { shown_rows, type SortDir, type SortKey } from "./rows";
import { create_store } from "./store";

export type { SortDir, SortKey } from "./rows";

export interface ArchiveContext {
  archivePath: string;
  archiveName: string;
  innerPath: string;
  entries: ArchiveListEntry[];
  totalSize: number;
}

export interface BrowserTab {
  id: string;
  path: string;
  label: string;
  archiveContext: ArchiveContext | null;
  filterQuery: string;
  sortKey: SortKey;
  sortDir: SortDir;
  selectedFiles: string[];
  scrollPosition: number;
}

export interface TabsState {
  tabs: BrowserTab[];
  activeId: string;
}

export interface FolderState {
  // The folder shown; while an archive is open, the folder it was opened from.
  currentPath: string;
  rows: FolderRow[];
  archive: ArchiveContext | null;
  loading: boolean;
}

export interface SelectionState {
  paths: ReadonlySet<string>;
  // Index into the shown rows; -1 when none.
  anchor: number;
  // The row the keyboard is on, by path (it stays on its row when the list
  // is sorted again); none until a click or a key puts it somewhere.
  cursor?: string;
}

export interface ViewState {
  filter: string;
  sortKey: SortKey;
  sortDir: SortDir;
  viewMode: "details" | "grid";
}

export interface RenameState {
  path: string;
  name: string;
}

export interface DuplicatesState {
  groups: DuplicateGroup[] | null;
  searching: boolean;
}

export const tabs = create_store<TabsState>({ tabs: [], activeId: "" });
export const folder = create_store<FolderState>({ currentPath: "", rows: [], archive: null, loading: false });
export const selection = create_store<SelectionState>({ paths: new Set(), anchor: -1 });
export const view = create_store<ViewState>({
  filter: "",
  sortKey: "name",
  sortDir: "asc",
  viewMode: Preferences.viewMode,
});
export const rename = create_store<RenameState | null>(null);
export const duplicates = create_store<DuplicatesState>({ groups: null, searching: false });

// The file list's scroll offset; the list registers its element.
export const list_scroll = {
  get: (): number => 0,
  set: (_offset: number): void => {},
};

// Route changes; the main window registers the router's navigate.
export interface ExtractState {
  archivePath?: string;
  outputDir?: string;
  autoStart?: boolean;
  selectedItems?: string[];
  queue?: { archivePath: string; outputDir: string }[];
}
export const navigation = {
  to_extract: (_state: ExtractState | undefined, _replace?: boolean): void => {},
};

export function new_tab_id(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return `tab-${crypto.randomUUID()}`;
  return `tab-${Date.now()}-${Math.random().toString(36).slice(2, 9).padEnd(7, "0")}`;
}

function blank_tab(path: string, label = display_name(path)): BrowserTab {
  return {
    id: new_tab_id(),
    path,
    label,
    archiveContext: null,
    filterQuery: "",
    sortKey: "name",
    sortDir: "asc",
    selectedFiles: [],
    scrollPosition: 0,
  };
}

// Every change of the tab list is stored at once (id, path and label only).
function set_tabs(next: TabsState): void {
  tabs.set(next);
  Preferences.savedTabs = next.tabs.map(({ id, path, label }): SavedTab => ({ id, path, label }));
}

function update_tab(id: string, change: Partial<BrowserTab>): void {
  const t = tabs.get();
  set_tabs({ ...t, tabs: t.tabs.map((tab) => (tab.id === id ? { ...tab, ...change } : tab)) });
}

export function active_tab(): BrowserTab | undefined {
  const t = tabs.get();
  return t.tabs.find((tab) => tab.id === t.activeId);
}

// The tabs at start: the saved ones, else one at the last folder.
export function restore_tabs(): void {
  const saved = Preferences.savedTabs.filter((s) => s && typeof s === "object");
  const list = saved.length
    ? saved.map((s) => {
        const path = typeof s.path === "string" ? s.path : "";
        const tab = blank_tab(path, typeof s.label === "string" && s.label ? s.label : display_name(path));
        if (typeof s.id === "string" && s.id) tab.id = s.id;
        return tab;
      })
    : [blank_tab(Preferences.lastDir)];
  set_tabs({ tabs: list, activeId: list[0].id });
  folder.set({ currentPath: list[0].path, rows: [], archive: null, loading: false });
  selection.set({ paths: new Set(), anchor: -1 });
  view.set((v) => ({ ...v, filter: "", sortKey: "name", sortDir: "asc", viewMode: Preferences.viewMode }));
}

// The rows the list draws from, before filtering and sorting.
export function source_rows(): FolderRow[] {
  const { archive, rows } = folder.get();
  return archive ? archive_rows(archive) : rows;
}

let archive_cache: { archive: ArchiveContext; rows: FolderRow[] } | undefined;
function archive_rows(archive: ArchiveContext): FolderRow[] {
  if (archive_cache?.archive !== archive) {
    archive_cache = { archive, rows: build_archive_folder_view(archive.entries, archive.innerPath) };
  }
  return archive_cache.rows;
}

// The shown rows for the current state, worked out once per change.
let shown_cache: { src: FolderRow[]; filter: string; key: SortKey; dir: SortDir; rows: FolderRow[] } | undefined;
export function current_shown_rows(): FolderRow[] {
  const src = source_rows();
  const { filter, sortKey, sortDir } = view.get();
  const c = shown_cache;
  if (c && c.src === src && c.filter === filter && c.key === sortKey && c.dir === sortDir) return c.rows;
  const rows = shown_rows(src, filter, sortKey, sortDir);
  shown_cache = { src, filter, key: sortKey, dir: sortDir, rows };
  return rows;
}

// The selected rows in source order.
export function selected_rows(): FolderRow[] {
  const paths = selection.get().paths;
  if (paths.size === 0) return [];
  return source_rows().filter((r) => paths.has(r.path));
}

export function set_filter(filter: string): void {
  view.set((v) => ({ ...v, filter }));
}

export function clear_selection(): void {
  selection.set((s) => ({ ...s, paths: new Set() }));
}

export function select_all(): void {
  const paths = new Set(
    current_shown_rows()
      .filter((r) => r.name !== "..")
      .map((r) => r.path),
  );
  selection.set((s) => ({ ...s, paths }));
}

export function set_view_mode(mode: "details" | "grid"): void {
  Preferences.viewMode = mode;
  view.set((v) => ({ ...v, viewMode: mode }));
}

// Lists a folder into a tab (the active one by default). Answers for a tab
// the user has left update that tab only, never the rows shown.
export async function load_folder(path?: string, clearFilter = false, tabId?: string): Promise<void> {
  const target = tabId ?? tabs.get().activeId;
  folder.set((f) => ({ ...f, loading: true, archive: null }));
  selection.set((s) => ({ ...s, anchor: -1 }));
  try {
    const rows = await invoke("list_directory", path === undefined || path === "" ? {} : { path });
    if (tabs.get().activeId === target) {
      folder.set((f) => ({ ...f, rows: rows ?? [], currentPath: path ? path : f.currentPath }));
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

export function can_go_up(): boolean {
  const { archive, currentPath } = folder.get();
  return archive !== null || parent_path(currentPath) !== null;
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

// Lists an archive and shows it in the active tab; an archive that cannot
// be listed (one that needs a password, say) goes to the extraction page.
export async function open_archive_view(path: string, name: string): Promise<void> {
  folder.set((f) => ({ ...f, loading: true }));
  try {
    const entries = (await invoke("list_archive", { archivePath: path, password: null })) ?? [];
    const totalSize = entries.reduce((sum, e) => sum + (e.size ?? 0), 0);
    const archive: ArchiveContext = { archivePath: path, archiveName: name, innerPath: "", entries, totalSize };
    folder.set((f) => ({ ...f, archive }));
    update_tab(tabs.get().activeId, { label: `📦 ${name}`, archiveContext: archive });
    set_filter("");
    clear_selection();
  } catch (error) {
    show_message(`Failed to inspect archive: ${error}`, "error");
    open_extract_page({ archivePath: path });
  } finally {
    folder.set((f) => ({ ...f, loading: false }));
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

// The archive selected in the folder view: exactly one selected path whose
// shown row has an archive name.
export function selected_archive(is_archive: (name: string) => boolean): FolderRow | null {
  if (folder.get().archive) return null;
  const paths = selection.get().paths;
  if (paths.size !== 1) return null;
  const [only] = paths;
  const row = current_shown_rows().find((r) => r.path === only);
  return row && is_archive(row.name) ? row : null;
}

// Tabs.

function save_active(): void {
  const t = tabs.get();
  const f = folder.get();
  const v = view.get();
  update_tab(t.activeId, {
    path: f.currentPath,
    archiveContext: f.archive,
    filterQuery: v.filter,
    sortKey: v.sortKey,
    sortDir: v.sortDir,
    selectedFiles: [...selection.get().paths],
    scrollPosition: list_scroll.get(),
  });
}

function restore(tab: BrowserTab): void {
  tabs.set({ ...tabs.get(), activeId: tab.id });
  view.set((v) => ({
    ...v,
    filter: tab.filterQuery ?? "",
    sortKey: tab.sortKey ?? "name",
    sortDir: tab.sortDir ?? "asc",
  }));
  selection.set({ paths: new Set(tab.selectedFiles ?? []), anchor: -1 });
  folder.set((f) => ({ ...f, currentPath: tab.path, archive: tab.archiveContext }));
  if (!tab.archiveContext) void load_folder(tab.path === "" ? undefined : tab.path, false, tab.id);
  setTimeout(() => list_scroll.set(tab.scrollPosition ?? 0), 40);
}

export function switch_tab(id: string): void {
  if (tabs.get().activeId === id) return;
  const tab = tabs.get().tabs.find((t) => t.id === id);
  if (!tab) return;
  save_active();
  restore(tabs.get().tabs.find((t) => t.id === id)!);
}

export function new_tab(path?: string): void {
  save_active();
  const target = path || folder.get().currentPath || Preferences.lastDir || "";
  const tab = blank_tab(target);
  const t = tabs.get();
  set_tabs({ tabs: [...t.tabs, tab], activeId: tab.id });
  folder.set((f) => ({ ...f, currentPath: target, archive: null }));
  set_filter("");
  clear_selection();
  void load_folder(target === "" ? undefined : target, true, tab.id);
}

export function duplicate_tab(id: string): void {
  save_active();
  const t = tabs.get();
  const index = t.tabs.findIndex((tab) => tab.id === id);
  if (index < 0) return;
  const copy = { ...t.tabs[index], id: new_tab_id() };
  const list = [...t.tabs];
  list.splice(index + 1, 0, copy);
  set_tabs({ tabs: list, activeId: t.activeId });
  restore(copy);
}

function remove_tabs(keep: (tab: BrowserTab, index: number) => boolean, next_active: (list: BrowserTab[]) => number) {
  const t = tabs.get();
  const list = t.tabs.filter(keep);
  const activeStays = list.some((tab) => tab.id === t.activeId);
  set_tabs({ tabs: list, activeId: t.activeId });
  if (!activeStays) restore(list[next_active(list)]);
}

export function close_tab(id: string): void {
  const t = tabs.get();
  const index = t.tabs.findIndex((tab) => tab.id === id);
  if (t.tabs.length <= 1 || index < 0) return;
  remove_tabs(
    (tab) => tab.id !== id,
    (list) => Math.min(index, list.length - 1),
  );
}

export function close_other_tabs(id: string): void {
  if (!tabs.get().tabs.some((tab) => tab.id === id)) return;
  remove_tabs(
    (tab) => tab.id === id,
    () => 0,
  );
}

export function close_tabs_to_right(id: string): void {
  const t = tabs.get();
  const index = t.tabs.findIndex((tab) => tab.id === id);
  if (index < 0 || index === t.tabs.length - 1) return;
  remove_tabs(
    (_tab, i) => i <= index,
    (list) => list.length - 1,
  );
}

export function cycle_tab(step: number): void {
  const t = tabs.get();
  const n = t.tabs.length;
  if (n <= 1) return;
  const index = t.tabs.findIndex((tab) => tab.id === t.activeId);
  switch_tab(t.tabs[(((index + step) % n) + n) % n].id);
}

// Dialogs and pages opened from many places.

export function open_compress_dialog(paths: string[], folderPath?: string, vault = false): void {
  const currentDir = folderPath || (paths.length ? parent_path(paths[0]) : null) || folder.get().currentPath || "";
  open_dialog({ kind: "compress", selectedFiles: paths, currentDir, vaultMode: vault });
}

export function open_sfx_dialog(): void {
  const selected = selected_rows().map((r) => r.path);
  const current = folder.get().currentPath;
  open_dialog({
    kind: "sfx",
    selectedFiles: selected.length ? selected : current ? [current] : [],
    currentDir: current || "C:\\",
  });
}

export function open_extract_page(state?: ExtractState, replace = false): void {
  navigation.to_extract(state, replace);
}

export function open_checksums(row: FolderRow | undefined): void {
  if (!row || !row.is_file || folder.get().archive) return;
  open_dialog({ kind: "checksums", path: row.path });
}

export function open_delete_confirmation(rows: FolderRow[], secure: boolean): void {
  if (rows.length === 0 || folder.get().archive) return;
  open_dialog({
    kind: "confirm",
    isSecure: secure,
    targets: rows.map((r) => ({ name: r.name, path: r.path, size: r.size, is_dir: r.is_dir })),
    busy: false,
  });
}

const TRASH_FAILED = "Failed to move to trash: ";
// What the desktop's trash says where it cannot take files at all (a
// system mount such as a tmpfs, or no trash folder can be made there).
const NO_TRASH_HERE = /not supported|unable to find or create trash/i;

// Deletes the confirmed targets one at a time, stopping at the first
// failure with the dialog left open. Where the trash refuses, the targets
// not yet deleted are offered for permanent deletion, behind a second
// confirmation that says why.
export async function run_confirmed_delete(): Promise<void> {
  const c = dialog_of("confirm");
  if (!c || c.targets.length === 0 || c.busy) return;
  const permanent = c.trashRefused !== undefined;
  update_dialog("confirm", { busy: true });
  let done = 0;
  try {
    for (const target of c.targets) {
      if (c.isSecure) await invoke("delete_file_secure", { path: target.path, options: { secure: true } });
      else if (permanent) await invoke("delete_file", { path: target.path, permanent: true });
      else await invoke("delete_file", { path: target.path });
      done++;
    }
    const n = c.targets.length;
    show_message(
      c.isSecure
        ? `Permanently shredded ${n} item(s)`
        : permanent
          ? `Permanently deleted ${n} item(s)`
          : `Deleted ${n} item(s)`,
      "success",
    );
    close_dialog("confirm");
    clear_selection();
    const path = folder.get().currentPath;
    void load_folder(path === "" ? undefined : path, false);
  } catch (error) {
    const text = String(error);
    if (!c.isSecure && !permanent && text.startsWith(TRASH_FAILED) && NO_TRASH_HERE.test(text)) {
      update_dialog("confirm", {
        targets: c.targets.slice(done),
        trashRefused: text.slice(TRASH_FAILED.length),
      });
      if (done > 0) {
        const path = folder.get().currentPath;
        void load_folder(path === "" ? undefined : path, false);
      }
      return;
    }
    show_message(`Deletion failed: ${error}`, "error");
  } finally {
    update_dialog("confirm", { busy: false });
  }
}
