// Shared helpers: theme and preferences.
export function resolve_theme(theme: string): string {
  if (theme === "auto") {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches
      ? "dark"
      : "light";
  }
  return theme === "" ? "light" : theme;
}

export interface Bookmark {
  path: string;
  label: string;
}
export interface SavedTab {
  id: string;
  path: string;
  label: string;
}

function readList<T>(key: string): T[] {
  const text = localStorage.getItem(key);
  if (text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? (value as T[]) : [];
  } catch {
    return [];
  }
}

// Every read goes to storage, every write stores at once.
export const Preferences = {
  get viewMode(): "grid" | "details" {
    return localStorage.getItem("morvane_view_mode") === "grid" ? "grid" : "details";
  },
  set viewMode(v: "grid" | "details") {
    localStorage.setItem("morvane_view_mode", v);
  },
  get lastDir(): string {
    return localStorage.getItem("morvane_last_dir") ?? "";
  },
  set lastDir(v: string) {
    localStorage.setItem("morvane_last_dir", v);
  },
  get theme(): string {
    const v = localStorage.getItem("morvane_theme");
    return v === null || v === "" ? "light" : v;
  },
  set theme(v: string) {
    localStorage.setItem("morvane_theme", v);
  },
  get bookmarks(): Bookmark[] {
    return readList<Bookmark>("morvane_bookmarks");
  },
  set bookmarks(v: Bookmark[]) {
    localStorage.setItem("morvane_bookmarks", JSON.stringify(v));
  },
  get savedTabs(): SavedTab[] {
    return readList<SavedTab>("morvane_saved_tabs");
  },
  set savedTabs(v: SavedTab[]) {
    localStorage.setItem("morvane_saved_tabs", JSON.stringify(v));
  },
  get autoCheckUpdates(): boolean {
    const v = localStorage.getItem("morvane_auto_check_updates");
    return v === null ? true : v === "true";
  },
  set autoCheckUpdates(v: boolean) {
    localStorage.setItem("morvane_auto_check_updates", v ? "true" : "false");
  },
};
