// The items of the ribbon's menus and of the right-click menus, built from
// the window's state when a menu opens. Items that are actions of the
// window come from its table, with their keys.
import { name_serves } from "../../api/formats";
import { display_name, is_archive_name, type Bookmark, type FolderRow } from "../../helpers";
import { ACTIONS, current_archive } from "../../actions/main_actions";
import { shortcut_text } from "../../actions/keys";
import * as ops from "../archive/operations";
import {
  close_other_tabs,
  close_tab,
  close_tabs_to_right,
  duplicate_tab,
  folder,
  navigate_to,
  new_tab,
  open_archive_view,
  open_compress_dialog,
  open_extract_page,
  selection,
  source_rows,
  tabs,
  type BrowserTab,
} from "../../state/browser";
import { show_message } from "../../state/messages";
import { is_bookmarked, remove_bookmark_at, toggle_bookmark } from "../../state/sidebar";
import type { MenuItem } from "./ContextMenu";

const SEPARATOR: MenuItem = { separator: true };

function copy_text(text: string): void {
  void navigator.clipboard?.writeText(text).then(
    () => show_message("Path copied to clipboard", "success"),
    () => {},
  );
}

// The menu item of the window's action `id`.
export function action_item(id: string, extra: Omit<MenuItem, "action" | "actionId"> = {}): MenuItem {
  const a = ACTIONS[id];
  return {
    label: a.label,
    shortcut: shortcut_text(a),
    disabled: a.enabled ? !a.enabled() : undefined,
    ...extra,
    action: a.perform,
    actionId: a.id,
  };
}

export function file_menu(): MenuItem[] {
  const items: MenuItem[] = [
    action_item("new-archive", { icon: "📄" }),
    action_item("open", { icon: "📂" }),
    action_item("add-to-archive", { icon: "➕" }),
    action_item("extract", { icon: "📦" }),
    SEPARATOR,
    action_item("rename", { icon: "✏️" }),
    action_item("delete", { icon: "🗑️" }),
    action_item("checksums", { icon: "#️⃣" }),
  ];
  // Shredding is offered for a selected file only.
  if (ACTIONS.shred.enabled!()) items.push(action_item("shred", { icon: "🔥" }));
  if (current_archive()) items.push(action_item("inspect", { icon: "🔍" }));
  items.push(SEPARATOR, action_item("close-archive", { icon: "✕", disabled: folder.get().archive === null }));
  return items;
}

export function tools_menu(): MenuItem[] {
  return [
    action_item("sfx", { icon: "📦" }),
    action_item("verify", { icon: "🛡️" }),
    SEPARATOR,
    action_item("encrypt", { icon: "🔒" }),
    action_item("decrypt", { icon: "🔓" }),
    SEPARATOR,
    action_item("benchmark", { icon: "⚡" }),
    action_item("duplicates", { icon: "🧩" }),
    SEPARATOR,
    action_item("split", { icon: "✂️" }),
    action_item("join", { icon: "🔗" }),
    action_item("repair", { icon: "🛠️" }),
    action_item("convert", { icon: "🔄" }),
    SEPARATOR,
    action_item("settings", { icon: "⚙️" }),
  ];
}

export function help_menu(): MenuItem[] {
  return [
    action_item("docs", { icon: "📖" }),
    action_item("support", { icon: "🎧" }),
    SEPARATOR,
    action_item("about", { icon: "ℹ️" }),
  ];
}

// The rows a right-click menu acts on: the selection when the clicked row
// is in it, else the clicked row alone.
export function menu_targets(row: FolderRow): FolderRow[] {
  const paths = selection.get().paths;
  if (!paths.has(row.path)) return [row];
  return source_rows().filter((r) => paths.has(r.path));
}

// A right-click selects the row it is on (but ".."), so the menu's actions
// on the selection act on what was clicked.
export function item_menu(row: FolderRow): MenuItem[] {
  const archive = folder.get().archive;
  const parent = row.name === "..";
  if (archive) {
    // Adding, deleting and the comment edit the archive in place.
    const zip = name_serves(archive.archivePath, "edited");
    const items: MenuItem[] = [];
    if (!row.is_dir) items.push({ label: "Quick View (Preview)", action: () => ops.preview_entry(row) });
    if (!parent) items.push(action_item("extract", { label: "Extract Selected" }));
    items.push(action_item("extract-all"));
    if (zip) {
      items.push(SEPARATOR, { label: "Add File to ZIP...", action: () => void ops.add_file_to_zip() });
      if (!parent) items.push(action_item("delete-from-archive"));
      items.push({ label: "Archive Comment...", action: () => void ops.edit_archive_comment() });
    }
    items.push(SEPARATOR, { label: "Copy Item Path", action: () => copy_text(row.path.replace(/\//g, "\\")) });
    return items;
  }

  const items: MenuItem[] = [];
  if (row.is_dir) {
    const fav = is_bookmarked(row.path);
    items.push(
      { label: "Open in New Tab", action: () => new_tab(row.path) },
      {
        label: fav ? "Remove from Favorites" : "⭐ Add to Favorites",
        action: () => {
          const now = toggle_bookmark(row.path);
          if (now !== null)
            show_message(now ? `⭐ Added "${row.name}" to Favorites` : "Removed from Favorites", "success");
        },
      },
    );
  }
  // The parent folder is only entered from here, never changed.
  if (parent) return items;
  if (row.is_dir) items.push(SEPARATOR);
  if (is_archive_name(row.name)) {
    items.push(
      { label: "Browse Contents (Inspect)", action: () => void open_archive_view(row.path, row.name) },
      { label: "Extract Here (Smart Unpack)", action: () => open_extract_page({ archivePath: row.path }) },
      {
        label: "Verify Integrity",
        action: () => void ops.verify_archive_item({ path: row.path, name: row.name, size: row.size }),
      },
      {
        label: "Convert Format...",
        action: () => void ops.convert_archive_item({ path: row.path, name: row.name, size: row.size }),
      },
      SEPARATOR,
    );
  }
  const paths = menu_targets(row).map((r) => r.path);
  items.push(
    action_item("add-to-archive"),
    { label: "Create Morvane Vault...", action: () => open_compress_dialog(paths, undefined, true) },
    action_item("rename"),
  );
  if (!row.is_dir)
    items.push(action_item("checksums", { label: "Calculate Checksums (CRC32 / MD5 / SHA / BLAKE3)..." }));
  items.push(SEPARATOR, action_item("delete"));
  if (!row.is_dir) items.push(action_item("shred", { label: "Secure Shred (Permanent)" }));
  return items;
}

export function tab_menu(tab: BrowserTab): MenuItem[] {
  const list = tabs.get().tabs;
  const last = list[list.length - 1]?.id === tab.id;
  // The keys act on the tab shown: only its menu shows them.
  const active = tabs.get().activeId === tab.id;
  const keyed = (id: string, perform: () => void): MenuItem =>
    active ? action_item(id) : { label: ACTIONS[id].label, action: perform };
  return [
    keyed("new-tab", () => new_tab(tab.path)),
    { label: "Duplicate Tab", action: () => duplicate_tab(tab.id) },
    SEPARATOR,
    keyed("close-tab", () => close_tab(tab.id)),
    { label: "Close Other Tabs", disabled: list.length < 2, action: () => close_other_tabs(tab.id) },
    { label: "Close Tabs to the Right", disabled: last, action: () => close_tabs_to_right(tab.id) },
    SEPARATOR,
    { label: "Copy Path", action: () => copy_text(tab.path) },
  ];
}

export function favorite_menu(bookmark: Bookmark, index: number): MenuItem[] {
  return [
    { label: `Open "${bookmark.label || display_name(bookmark.path)}"`, action: () => void navigate_to(bookmark.path) },
    { label: "Open in New Tab", action: () => new_tab(bookmark.path) },
    SEPARATOR,
    { label: "Remove Bookmark", danger: true, action: () => remove_bookmark_at(index) },
  ];
}
