// Opening rows and the Open command: a folder is entered, an archive shown
// in the archive view, a row of the open archive entered or previewed.
import { invoke } from "../api/commands";
import { display_name, is_archive_name, parent_path, pick_archive, type FolderRow } from "../helpers";
import { open_archive_row } from "../screens/archive/operations";
import { folder, load_folder, open_archive_view, selected_rows } from "../state/browser";
import { show_message } from "../state/messages";

async function detected_archive(path: string): Promise<boolean> {
  const format = await invoke("detect_archive_format", { path });
  return typeof format === "string" && format !== "" && format !== "unknown";
}

export async function open_item(row: FolderRow): Promise<void> {
  if (folder.get().archive) {
    open_archive_row(row);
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
