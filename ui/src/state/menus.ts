// The three right-click menus of the main window; at most one of each.
import type { Bookmark, FolderRow } from "../helpers";
import type { BrowserTab } from "./browser_state";
import { create_store } from "./store";

export interface Point {
  x: number;
  y: number;
}

export interface MenuState {
  // `keyboard`: opened from the keys, so its first item takes the focus.
  item: (Point & { row: FolderRow; keyboard?: boolean }) | null;
  tab: (Point & { tab: BrowserTab }) | null;
  favorite: (Point & { bookmark: Bookmark; index: number }) | null;
}

export const menus = create_store<MenuState>({ item: null, tab: null, favorite: null });

export function close_menus(): void {
  menus.set({ item: null, tab: null, favorite: null });
}

export function any_menu_open(m: MenuState = menus.get()): boolean {
  return m.item !== null || m.tab !== null || m.favorite !== null;
}
