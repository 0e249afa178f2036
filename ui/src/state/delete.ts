// Deleting files from the folder view: the confirmation, then the run.
import { invoke } from "../api/commands";
import { error_kind } from "../bridge";
import type { FolderRow } from "../helpers";
import { clear_selection, folder } from "./browser_state";
import { close_dialog, dialog_of, open_dialog, update_dialog } from "./dialogs";
import { show_message } from "./messages";
import { load_folder } from "./navigation";

export function open_delete_confirmation(rows: FolderRow[], secure: boolean): void {
  if (rows.length === 0 || folder.get().archive) return;
  open_dialog({
    kind: "confirm",
    isSecure: secure,
    targets: rows.map((r) => ({ name: r.name, path: r.path, size: r.size, is_dir: r.is_dir })),
    busy: false,
  });
}

// Deletes the confirmed targets one at a time, stopping at the first
// failure with the dialog left open. Where the trash refuses, the targets
// not yet deleted are offered for permanent deletion, behind a second
// confirmation that says why.
export async function run_confirmed_delete(): Promise<void> {
  const c = dialog_of("confirm");
  if (!c || c.targets.length === 0 || c.busy) return;
  const permanent = c.trashRefused !== undefined;
  update_dialog("confirm", { busy: true });
  let done = 0;
  try {
    for (const target of c.targets) {
      if (c.isSecure) await invoke("delete_file_secure", { path: target.path, options: { secure: true } });
      else if (permanent) await invoke("delete_file", { path: target.path, permanent: true });
      else await invoke("delete_file", { path: target.path });
      done++;
    }
    const n = c.targets.length;
    show_message(
      c.isSecure
        ? `Permanently shredded ${n} item(s)`
        : permanent
          ? `Permanently deleted ${n} item(s)`
          : `Deleted ${n} item(s)`,
      "success",
    );
    close_dialog("confirm");
    clear_selection();
    const path = folder.get().currentPath;
    void load_folder(path === "" ? undefined : path, false);
  } catch (error) {
    // The trash cannot take files here at all (a system mount, or no trash
    // folder can be made on that drive): the back end says so by the
    // failure's kind.
    if (!c.isSecure && !permanent && error_kind(error) === "unsupported") {
      update_dialog("confirm", { targets: c.targets.slice(done), trashRefused: String(error) });
      if (done > 0) {
        const path = folder.get().currentPath;
        void load_folder(path === "" ? undefined : path, false);
      }
      return;
    }
    show_message(`Deletion failed: ${error}`, "error");
  } finally {
    update_dialog("confirm", { busy: false });
  }
}
