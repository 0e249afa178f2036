// Operations on folder rows: opening, the Open command, renaming and the
// duplicate search.
import { invoke } from "../api/commands";
import { display_name, is_archive_name, join_path, parent_path, pick_archive, type FolderRow } from "../helpers";
import { duplicates, folder, load_folder, open_archive_view, rename, selected_rows } from "./browser";
import { hooks } from "./hooks";
import { show_message } from "./messages";

async function detected_archive(path: string): Promise<boolean> {
  const format = await invoke("detect_archive_format", { path });
  return typeof format === "string" && format !== "" && format !== "unknown";
}

export async function open_item(row: FolderRow): Promise<void> {
  if (folder.get().archive) {
    hooks.open_archive_row(row);
    return;
  }
  if (row.is_dir) {
    await load_folder(row.path, true);
    return;
  }
  if (is_archive_name(row.name)) {
    await open_archive_view(row.path, row.name);
    return;
  }
  // Anything else opens only when its content is an archive; nothing is
  // shown when it is not.
  try {
    if (await detected_archive(row.path)) await open_archive_view(row.path, row.name);
  } catch {
    // Not an archive we can read.
  }
}

export async function open_command(): Promise<void> {
  const first = selected_rows()[0];
  if (first) {
    await open_item(first);
    return;
  }
  const { archive, currentPath } = folder.get();
  const start = archive ? (parent_path(archive.archivePath) ?? currentPath) : currentPath;
  const picked = await pick_archive(start);
  if (!picked) return;
  const name = display_name(picked);
  if (is_archive_name(picked)) {
    await open_archive_view(picked, name);
    return;
  }
  let archive_inside: boolean;
  try {
    archive_inside = await detected_archive(picked);
  } catch {
    show_message(`Unable to open file as archive: ${name}`, "error");
    return;
  }
  if (archive_inside) await open_archive_view(picked, name);
  else show_message(`Unrecognized or unsupported archive format: ${name}`, "error");
}

export function start_rename(row: FolderRow | undefined): void {
  if (!row || row.name === ".." || folder.get().archive) return;
  rename.set({ path: row.path, name: row.name });
}

const FORBIDDEN = /["<>:/\\|?*]/;
let committing = false;

// Rename failures of every kind close the line; only a success reloads.
export async function commit_rename(): Promise<void> {
  const state = rename.get();
  if (committing || !state) return;
  const name = state.name.trim();
  if (name === "" || FORBIDDEN.test(name)) {
    show_message("Invalid file name", "error");
    rename.set(null);
    return;
  }
  const parent = parent_path(state.path);
  const newPath = parent === null ? name : join_path(parent, name);
  if (newPath === state.path) {
    rename.set(null);
    return;
  }
  committing = true;
  try {
    await invoke("rename_file", { oldPath: state.path, newPath });
    show_message("Renamed successfully", "success");
    const path = folder.get().currentPath;
    void load_folder(path === "" ? undefined : path, false);
  } catch (error) {
    show_message(`Rename failed: ${error}`, "error");
  } finally {
    committing = false;
    rename.set(null);
  }
}

export async function find_duplicates(): Promise<void> {
  const path = folder.get().currentPath;
  if (!path) return;
  duplicates.set((d) => ({ ...d, searching: true }));
  try {
    const { groups, unreadable } = await invoke("find_duplicate_files", { paths: [path] });
    duplicates.set((d) => ({ ...d, groups, unreadable }));
    if (groups.length === 0 && unreadable.length === 0) show_message("No duplicate files found", "success");
  } catch (error) {
    show_message(`Duplicate search failed: ${error}`, "error");
  } finally {
    duplicates.set((d) => ({ ...d, searching: false }));
  }
}
