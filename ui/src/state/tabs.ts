// The tabs of the main window: each keeps its own folder or archive, view
// and selection while another is shown.
import { Preferences, display_name } from "../helpers";
import {
  blank_tab,
  clear_selection,
  folder,
  list_scroll,
  new_tab_id,
  selection,
  set_filter,
  set_tabs,
  tabs,
  update_tab,
  view,
  type BrowserTab,
} from "./browser_state";
import { load_folder } from "./navigation";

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
