// The main window's browsing state, one store per concern: the tabs, the
// folder or archive shown, the selection, the list's view (filter, sort,
// layout), the rename line and the duplicate search. The operations on
// them live beside, one file per concern; this file holds the stores and
// the small changes every one of those files makes.
import type { ArchiveListEntry, DuplicateGroup, UnreadableFile } from "../api/commands";
import { Preferences, display_name, type FolderRow, type SavedTab } from "../helpers";
import type { SortDir, SortKey } from "./rows";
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
  // Files the search could not read, so could not compare.
  unreadable: UnreadableFile[];
  searching: boolean;
  // The folder searched, and why the search failed, for the window.
  folder: string;
  error: string | null;
  // Whether the window is open: from the search's start, so its progress
  // and its failure are shown where its answer will be.
  shown: boolean;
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
export const duplicates = create_store<DuplicatesState>({
  groups: null,
  unreadable: [],
  searching: false,
  folder: "",
  error: null,
  shown: false,
});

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

export function blank_tab(path: string, label = display_name(path)): BrowserTab {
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
export function set_tabs(next: TabsState): void {
  tabs.set(next);
  Preferences.savedTabs = next.tabs.map(({ id, path, label }): SavedTab => ({ id, path, label }));
}

export function update_tab(id: string, change: Partial<BrowserTab>): void {
  const t = tabs.get();
  set_tabs({ ...t, tabs: t.tabs.map((tab) => (tab.id === id ? { ...tab, ...change } : tab)) });
}

export function active_tab(): BrowserTab | undefined {
  const t = tabs.get();
  return t.tabs.find((tab) => tab.id === t.activeId);
}

export function set_filter(filter: string): void {
  view.set((v) => ({ ...v, filter }));
}

export function clear_selection(): void {
  selection.set((s) => ({ ...s, paths: new Set() }));
}

export function set_view_mode(mode: "details" | "grid"): void {
  Preferences.viewMode = mode;
  view.set((v) => ({ ...v, viewMode: mode }));
}
