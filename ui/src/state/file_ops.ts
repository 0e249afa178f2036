// Operations on folder rows: renaming and the duplicate search.
import { invoke } from "../api/commands";
import { join_path, parent_path, type FolderRow } from "../helpers";
import { duplicates, folder, rename } from "./browser_state";
import { load_folder } from "./navigation";
import { show_message } from "./messages";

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

// Each search's answer is kept only while it is the latest one asked for.
let duplicate_search = 0;

// The window opens as the search starts. Closed while it runs, it opens
// again for groups found (the answer asked for), not for an empty answer or
// a failure, which the message line reports either way.
export async function find_duplicates(): Promise<void> {
  const path = folder.get().currentPath;
  if (!path) return;
  const run = ++duplicate_search;
  duplicates.set({ groups: null, unreadable: [], searching: true, folder: path, error: null, shown: true });
  try {
    const { groups, unreadable } = await invoke("find_duplicate_files", { paths: [path] });
    if (run !== duplicate_search) return;
    const found = groups.length > 0 || unreadable.length > 0;
    duplicates.set((d) => ({ ...d, groups, unreadable, shown: d.shown || found }));
    if (!found) show_message("No duplicate files found", "success");
  } catch (error) {
    if (run !== duplicate_search) return;
    duplicates.set((d) => ({ ...d, error: String(error) }));
    show_message(`Duplicate search failed: ${error}`, "error");
  } finally {
    if (run === duplicate_search) duplicates.set((d) => ({ ...d, searching: false }));
  }
}
