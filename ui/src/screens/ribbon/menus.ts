// The items of the ribbon's menus and of the right-click menus, built from
// the window's state when a menu opens.
import { display_name, is_archive_name, type Bookmark, type FolderRow } from "../../helpers";
import { trash_name } from "../../helpers/platform";
import {
  close_other_tabs,
  close_tab,
  close_tabs_to_right,
  close_archive_view,
  duplicate_tab,
  folder,
  navigate_to,
  new_tab,
  open_archive_view,
  open_checksums,
  open_compress_dialog,
  open_delete_confirmation,
  open_extract_page,
  open_sfx_dialog,
  selected_rows,
  selection,
  source_rows,
  tabs,
  type BrowserTab,
} from "../../state/browser";
import { set_dialog } from "../../state/dialogs";
import { find_duplicates, open_command, start_rename } from "../../state/file_ops";
import { hooks } from "../../state/hooks";
import { show_message } from "../../state/messages";
import { is_bookmarked, remove_bookmark_at, toggle_bookmark } from "../../state/sidebar";
import type { MenuItem } from "./ContextMenu";
import { current_archive, extract_action, new_action, open_docs, open_support, verify_action } from "./actions";

const SEPARATOR: MenuItem = { separator: true };

function copy_text(text: string): void {
  void navigator.clipboard?.writeText(text).then(
    () => show_message("Path copied to clipboard", "success"),
    () => {},
  );
}

export function file_menu(): MenuItem[] {
  const inArchive = folder.get().archive !== null;
  const selected = selected_rows();
  const count = selection.get().paths.size;
  const archive = current_archive();
  const shredOffered = !inArchive && selected.some((r) => r.is_file);
  const items: MenuItem[] = [
    { icon: "📄", label: "New Archive...", shortcut: "Ctrl+N", action: () => void new_action() },
    { icon: "📂", label: "Open Archive or Folder...", shortcut: "Ctrl+O", action: () => void open_command() },
    {
      icon: "➕",
      label: "Add to Archive...",
      shortcut: "Ctrl+A",
      disabled: count === 0,
      action: () => open_compress_dialog(selected_rows().map((r) => r.path)),
    },
    { icon: "📦", label: "Extract Archive...", shortcut: "Ctrl+E", action: extract_action },
    SEPARATOR,
    {
      icon: "✏️",
      label: "Rename",
      shortcut: "F2",
      disabled: inArchive || count !== 1,
      action: () => start_rename(selected_rows()[0]),
    },
    {
      icon: "🗑️",
      label: `Move to ${trash_name()}`,
      shortcut: "Del",
      disabled: inArchive || count === 0,
      action: () => open_delete_confirmation(selected_rows(), false),
    },
    {
      icon: "#️⃣",
      label: "Calculate Checksums...",
      disabled: inArchive || count !== 1,
      action: () => open_checksums(selected_rows()[0]),
    },
  ];
  if (shredOffered) {
    items.push({
      icon: "🔥",
      label: "Secure Shred",
      shortcut: "Shift+Del",
      disabled: count === 0,
      action: () =>
        open_delete_confirmation(
          selected_rows().filter((r) => !r.is_dir),
          true,
        ),
    });
  }
  if (archive) {
    items.push({
      icon: "🔍",
      label: "Inspect Archive",
      action: () => void open_archive_view(archive.path, archive.name),
    });
  }
  items.push(SEPARATOR, { icon: "✕", label: "Close Archive", shortcut: "Esc", action: close_archive_view });
  return items;
}

export function tools_menu(): MenuItem[] {
  return [
    { icon: "📦", label: "Create SFX Archive (.exe)", action: open_sfx_dialog },
    { icon: "🛡️", label: "Test / Verify Archive Integrity", shortcut: "Ctrl+V", action: verify_action },
    SEPARATOR,
    {
      icon: "🔒",
      label: "Encrypt Archive (Vault)...",
      shortcut: "Ctrl+L",
      action: () =>
        open_compress_dialog(
          selected_rows().map((r) => r.path),
          undefined,
          true,
        ),
    },
    { icon: "🔓", label: "Decrypt Archive...", shortcut: "Ctrl+U", action: extract_action },
    SEPARATOR,
    { icon: "⚡", label: "Benchmark System", shortcut: "Ctrl+B", action: () => set_dialog("benchmark", true) },
    { icon: "🧩", label: "Optimize Deduplication", action: () => void find_duplicates() },
    SEPARATOR,
    { icon: "✂️", label: "Split Archive...", shortcut: "Ctrl+S", action: () => hooks.split_archive_action() },
    { icon: "🔗", label: "Join Volumes...", action: () => hooks.join_volumes_action() },
    { icon: "🛠️", label: "Repair Archive...", action: () => hooks.repair_archive_action() },
    {
      icon: "🔄",
      label: "Convert Format...",
      action: () => {
        const a = current_archive();
        if (a) hooks.convert_archive_item({ path: a.path, name: a.name, size: a.size });
      },
    },
    SEPARATOR,
    { icon: "⚙️", label: "Settings...", shortcut: "Ctrl+,", action: () => set_dialog("settings", true) },
  ];
}

export function help_menu(): MenuItem[] {
  return [
    { icon: "📖", label: "Documentation", shortcut: "F1", action: open_docs },
    { icon: "🎧", label: "Support", action: open_support },
    SEPARATOR,
    { icon: "ℹ️", label: "About Morvane", action: () => set_dialog("about", true) },
  ];
}

// The rows a right-click menu acts on: the selection when the clicked row
// is in it, else the clicked row alone.
export function menu_targets(row: FolderRow): FolderRow[] {
  const paths = selection.get().paths;
  if (!paths.has(row.path)) return [row];
  return source_rows().filter((r) => paths.has(r.path));
}

export function item_menu(row: FolderRow): MenuItem[] {
  const archive = folder.get().archive;
  const targets = menu_targets(row);
  if (archive) {
    const zip = archive.archivePath.toLowerCase().endsWith(".zip");
    const items: MenuItem[] = [];
    if (!row.is_dir) items.push({ label: "Quick View (Preview)", action: () => hooks.preview_entry(row) });
    items.push(
      {
        label: "Extract Selected",
        action: () => {
          const paths = [...selection.get().paths];
          open_extract_page({ archivePath: archive.archivePath, selectedItems: paths.length ? paths : [row.path] });
        },
      },
      { label: "Extract Entire Archive", action: () => open_extract_page({ archivePath: archive.archivePath }) },
    );
    if (zip) {
      items.push(
        SEPARATOR,
        { label: "Add File to ZIP...", action: () => hooks.add_file_to_zip() },
        { label: "Delete from Archive", action: () => hooks.delete_from_archive([row]) },
        { label: "Archive Comment...", action: () => hooks.edit_archive_comment() },
      );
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
      SEPARATOR,
    );
  }
  if (is_archive_name(row.name)) {
    items.push(
      { label: "Browse Contents (Inspect)", action: () => void open_archive_view(row.path, row.name) },
      { label: "Extract Here (Smart Unpack)", action: () => open_extract_page({ archivePath: row.path }) },
      {
        label: "Verify Integrity",
        action: () => hooks.verify_archive_item({ path: row.path, name: row.name, size: row.size }),
      },
      {
        label: "Convert Format...",
        action: () => hooks.convert_archive_item({ path: row.path, name: row.name, size: row.size }),
      },
      SEPARATOR,
    );
  }
  const paths = targets.map((r) => r.path);
  items.push(
    { label: "Add to Archive...", shortcut: "Ctrl+N", action: () => open_compress_dialog(paths) },
    { label: "Create Morvane Vault...", action: () => open_compress_dialog(paths, undefined, true) },
    { label: "Rename", action: () => start_rename(row) },
  );
  if (!row.is_dir) {
    items.push({ label: "Calculate Checksums (CRC32 / MD5 / SHA / BLAKE3)...", action: () => open_checksums(row) });
  }
  items.push(SEPARATOR, {
    label: `Move to ${trash_name()}`,
    shortcut: "Del",
    action: () => open_delete_confirmation(targets, false),
  });
  if (!row.is_dir) {
    items.push({
      label: "Secure Shred (Permanent)",
      action: () =>
        open_delete_confirmation(
          targets.filter((r) => !r.is_dir),
          true,
        ),
    });
  }
  return items;
}

export function tab_menu(tab: BrowserTab): MenuItem[] {
  const list = tabs.get().tabs;
  const last = list[list.length - 1]?.id === tab.id;
  return [
    { label: "New Tab", shortcut: "Ctrl+T", action: () => new_tab(tab.path) },
    { label: "Duplicate Tab", action: () => duplicate_tab(tab.id) },
    SEPARATOR,
    { label: "Close Tab", shortcut: "Ctrl+W", action: () => close_tab(tab.id) },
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
