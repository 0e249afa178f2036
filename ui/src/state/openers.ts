// Dialogs and pages opened from many places.
import { parent_path, type FolderRow } from "../helpers";
import { folder, navigation, type ExtractState } from "./browser_state";
import { open_dialog } from "./dialogs";
import { selected_paths } from "./selectors";

export function open_compress_dialog(paths: string[], folderPath?: string, vault = false): void {
  const currentDir = folderPath || (paths.length ? parent_path(paths[0]) : null) || folder.get().currentPath || "";
  open_dialog({ kind: "compress", selectedFiles: paths, currentDir, vaultMode: vault });
}

export function open_sfx_dialog(): void {
  const selected = selected_paths();
  const current = folder.get().currentPath;
  open_dialog({
    kind: "sfx",
    selectedFiles: selected.length ? selected : current ? [current] : [],
    currentDir: current,
  });
}

export function open_extract_page(state?: ExtractState, replace = false): void {
  navigation.to_extract(state, replace);
}

export function open_checksums(row: FolderRow | undefined): void {
  if (!row || !row.is_file || folder.get().archive) return;
  open_dialog({ kind: "checksums", path: row.path });
}
