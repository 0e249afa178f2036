// What the sidebar lists: drives, the user's folders and the favourites.
import type { DriveInfo, UserDirectories } from "../api/commands";
import { Preferences, display_name, type Bookmark } from "../helpers";
import { folder } from "./browser_state";
import { show_message } from "./messages";
import { create_store } from "./store";

export interface SidebarState {
  drives: DriveInfo[];
  userDirs: UserDirectories;
  bookmarks: Bookmark[];
}

// Nothing is known of the machine until the back end answers: no drive and
// no folder is shown that may not be there.
export const sidebar = create_store<SidebarState>({
  drives: [],
  userDirs: { home: "", desktop: "", documents: "", downloads: "", pictures: "", music: "", videos: "" },
  bookmarks: Preferences.bookmarks,
});

export function read_bookmarks(): void {
  sidebar.set((s) => ({ ...s, bookmarks: Preferences.bookmarks }));
}

function store_bookmarks(bookmarks: Bookmark[]): void {
  Preferences.bookmarks = bookmarks;
  sidebar.set((s) => ({ ...s, bookmarks }));
}

export function is_bookmarked(path: string): boolean {
  return sidebar.get().bookmarks.some((b) => b.path === path);
}

// Adds or removes a favourite; answers whether it is one now, or null when
// there was no folder to act on.
export function toggle_bookmark(path?: string): boolean | null {
  const target = path || folder.get().currentPath;
  if (!target) return null;
  const list = sidebar.get().bookmarks;
  if (list.some((b) => b.path === target)) {
    store_bookmarks(list.filter((b) => b.path !== target));
    return false;
  }
  store_bookmarks([...list, { path: target, label: display_name(target) }]);
  return true;
}

// The toggles of the header popup and the sidebar share their messages.
export function toggle_current_bookmark(): void {
  const path = folder.get().currentPath;
  const now = toggle_bookmark(path);
  if (now === null) return;
  show_message(now ? `⭐ Added "${display_name(path)}" to Favorites` : "Removed from Favorites", "success");
}

export function remove_bookmark_at(index: number): void {
  store_bookmarks(sidebar.get().bookmarks.filter((_, i) => i !== index));
}

// Paths are the same folder here when they differ only in separators,
// letter case or a trailing separator.
export function same_folder(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/\\/g, "/").toLowerCase().replace(/\/+$/, "");
  return norm(a) === norm(b);
}
