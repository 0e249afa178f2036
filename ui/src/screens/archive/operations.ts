// The archive operations of the main window: previews, verification,
// conversion, splitting, joining, repair and the three ZIP edits. Every
// outcome goes to the window's message line; nothing is retried.
import { invoke } from "../../api/commands";
import { is_vault_name } from "../../api/formats";
import { display_name, is_archive_name, is_executable_name, open_file_dialog, type FolderRow } from "../../helpers";
import {
  folder,
  load_folder,
  open_archive_view,
  open_extract_page,
  selected_archive,
  selected_rows,
  set_inner_path,
  clear_selection,
  set_filter,
} from "../../state/browser";
import { forget_verdict, record_verdict } from "../../state/archive_status";
import { dialog, open_dialog, type VerifyView } from "../../state/dialogs";
import { show_message } from "../../state/messages";
import { create_store } from "../../state/store";
import { convert_destination, first_volume, runs_as_program, SPLIT_VOLUME_BYTES } from "./archive_logic";
import { ask_confirmation } from "../../dialogs/confirm";
import { write_or_ask } from "../../dialogs/replace";

// An archive an operation works on: a folder-view row, or the open archive.
export interface ArchiveItem {
  path: string;
  name: string;
  size?: number;
}

// On while a verification or a repair runs.
export const archive_busy = create_store(false);

function reload(): void {
  const path = folder.get().currentPath;
  void load_folder(path === "" ? undefined : path, false);
}

// The archive an operation without an item works on: the one selected in
// the folder view, else the open one.
function target_path(): string | undefined {
  return selected_archive(is_archive_name)?.path ?? folder.get().archive?.archivePath;
}

export function open_archive_row(row: FolderRow): void {
  if (row.is_dir) {
    set_inner_path(row.path);
    set_filter("");
    clear_selection();
  } else preview_entry(row, true);
}

// A preview opens the entry with the desktop's default application: for a
// program that means running it, so programs go to the extract page.
export function preview_entry(row: FolderRow, fallback = false): void {
  const archive = folder.get().archive;
  if (!archive) return;
  if (runs_as_program(row.name, is_executable_name)) {
    show_message(`${row.name} is a program and is not opened from the archive. Extract it and check it first.`, "info");
    open_extract_page({ archivePath: archive.archivePath, selectedItems: [row.path] });
    return;
  }
  show_message(`Opening preview for ${row.name}...`, "info");
  request_preview({ archivePath: archive.archivePath, row, fallback });
}

// A preview the back end holds back until the user agrees: it looked at
// the entry's bytes and found a program the name did not show.
export interface PendingPreview {
  archivePath: string;
  row: FolderRow;
  fallback: boolean;
}

const CONFIRM_PREFIX = "Confirmation required: ";

export const pending_preview = create_store<PendingPreview | null>(null);

function request_preview(p: PendingPreview, confirmed = false): void {
  const args = { archivePath: p.archivePath, entryPath: p.row.path, password: null };
  invoke("preview_archive_entry", confirmed ? { ...args, confirmed: true } : args).catch((error) => {
    const text = String(error);
    if (!confirmed && text.startsWith(CONFIRM_PREFIX)) {
      show_message(`${p.row.name} needs your confirmation before it is opened.`, "info");
      pending_preview.set(p);
    } else if (p.fallback) {
      show_message(`Preview unavailable (${error}). Opening Extract dialog...`, "info");
      open_extract_page({ archivePath: p.archivePath, selectedItems: [p.row.path] });
    } else show_message(`Preview failed: ${error}`, "error");
  });
}

// The user's answer to a held-back preview: yes opens it after all.
export function answer_preview(open: boolean): void {
  const p = pending_preview.get();
  pending_preview.set(null);
  if (!p) return;
  if (open) request_preview(p, true);
  else show_message(`${p.row.name} was not opened.`, "info");
}

// Each verification is numbered; the window shows the latest one.
let verification = 0;

// The window opens as the check starts and the answer fills it. Closed
// while the check runs, it stays closed: the message line carries the
// verdict either way.
export async function verify_archive_item(item: ArchiveItem, password: string | null = null): Promise<void> {
  archive_busy.set(true);
  const run = ++verification;
  const shown = { archivePath: item.path, archiveName: item.name, run, password };
  const fill = (view: Omit<VerifyView, keyof typeof shown> | null) =>
    dialog.set((d) =>
      d?.kind !== "verify" || d.run !== run ? d : view && { kind: "verify", ...shown, running: false, ...view },
    );
  open_dialog({ kind: "verify", ...shown, running: true, valid: false, entries: 0, totalSize: 0, error: null });
  show_message(`Verifying integrity of ${item.name}...`, "info");
  try {
    const r = await invoke("verify_archive", { archivePath: item.path, password });
    fill(
      r && {
        valid: r.valid,
        entries: r.entries,
        totalSize: r.total_size,
        error: r.error,
        repairedChunks: r.repaired_chunks,
        passwordRequired: r.password_required,
        warnings: r.warnings,
      },
    );
    if (r) {
      if (!r.password_required)
        record_verdict(item.path, { valid: r.valid, repairedChunks: r.repaired_chunks, warnings: r.warnings });
      // Damage that parity mended is still damage: the file needs a repair
      // before the next fault makes it unreadable.
      if (r.valid && r.repaired_chunks > 0)
        show_message(`⚠ ${item.name}: Readable, ${r.repaired_chunks} damaged chunk(s) rebuilt from parity`, "error");
      else if (r.valid && r.warnings.length > 0)
        show_message(`⚠ ${item.name}: Verified, with a warning: ${r.warnings.join("; ")}`, "info");
      else if (r.valid) show_message(`✓ ${item.name}: Verified 100% healthy`, "success");
      else if (r.password_required) show_message(`🔒 ${item.name}: Enter the password to verify it`, "info");
      else show_message(`✕ ${item.name}: Integrity error detected`, "error");
    }
  } catch (error) {
    show_message(`Verification failed: ${error}`, "error");
    fill({ valid: false, entries: 0, totalSize: 0, error: String(error), repairedChunks: 0 });
  }
  archive_busy.set(false);
}

// What the message line says when the user kept the file that was there.
function kept(path: string): void {
  show_message(`Nothing written: ${display_name(path)} was kept as it was.`, "info");
}

export async function convert_archive_item(item: ArchiveItem): Promise<void> {
  const dest = convert_destination(item.path);
  show_message(`Converting ${item.name} to ${display_name(dest)}...`, "info");
  try {
    const done = await write_or_ask(dest, (overwrite) =>
      invoke("convert_archive", { source: item.path, dest, password: null, overwrite }).then(() => true),
    );
    if (done === null) return kept(dest);
    show_message("Converted successfully", "success");
    reload();
  } catch (error) {
    show_message(`Conversion failed: ${error}`, "error");
  }
}

export async function split_archive_action(): Promise<void> {
  const path = target_path();
  if (!path) {
    show_message("Select an archive to split into smaller volume parts.", "info");
    return;
  }
  show_message(`Splitting ${display_name(path)} into 100MB volume parts...`, "info");
  try {
    const volumes = await write_or_ask(path, (overwrite) =>
      invoke("split_archive", { path, options: { max_bytes: SPLIT_VOLUME_BYTES }, overwrite }),
    );
    if (volumes === null) return kept(`${path}.001`);
    show_message(`✓ Split complete: created ${volumes.length} volume(s)`, "success");
    reload();
  } catch (error) {
    show_message(`Split failed: ${error}`, "error");
  }
}

export async function join_volumes_action(): Promise<void> {
  let path = first_volume(selected_rows().map((r) => r.path));
  if (!path) {
    path =
      (await open_file_dialog({
        title: "Select First Split Volume (.001, .z01)",
        multiple: false,
        filters: [{ name: "Split Volume", extensions: ["001", "z01"] }],
      })) ?? undefined;
  }
  if (!path) {
    show_message("Select the first volume part (.001, .z01) to join into a complete archive.", "info");
    return;
  }
  show_message(`Joining volumes starting from ${display_name(path)}...`, "info");
  try {
    // The joined file takes the name the archive had before it was split,
    // which may still lie beside the volumes.
    const first = path;
    const out = await write_or_ask(first.replace(/\.001$/, ""), (overwrite) =>
      invoke("join_archive", { firstVolume: first, output: null, overwrite }),
    );
    if (out === null) return kept(first.replace(/\.001$/, ""));
    show_message(`✓ Joined complete archive: ${display_name(out)}`, "success");
    reload();
  } catch (error) {
    show_message(`Join failed: ${error}`, "error");
  }
}

export async function repair_archive_action(given?: string): Promise<void> {
  const path = given ?? target_path();
  if (!path) {
    show_message("Select a damaged .mrvn archive to run self-healing parity repair.", "info");
    return;
  }
  if (!is_vault_name(path)) {
    show_message("Reed-Solomon self-healing parity repair is only supported on .mrvn archives.", "info");
    return;
  }
  show_message(`Running Reed-Solomon parity repair on ${display_name(path)}...`, "info");
  archive_busy.set(true);
  try {
    const r = await invoke("repair_archive", { archivePath: path, password: null });
    if (r.success) {
      show_message(`✓ ${r.message} Saved as ${display_name(r.repaired_path)}`, "success");
      reload();
    } else show_message(`✕ Self-healing repair failed: ${r.message}`, "error");
  } catch (error) {
    show_message(`Repair failed: ${error}`, "error");
  }
  archive_busy.set(false);
}

export async function add_file_to_zip(): Promise<void> {
  const archive = folder.get().archive;
  if (!archive) return;
  const file = await open_file_dialog({ title: "Select File to Add to ZIP", multiple: false });
  if (!file) return;
  try {
    const n = await invoke("add_files_to_archive", { archivePath: archive.archivePath, files: [file] });
    forget_verdict(archive.archivePath);
    show_message(`Added ${n} file(s) to archive`, "success");
    void open_archive_view(archive.archivePath, archive.archiveName);
  } catch (error) {
    show_message(`Failed to add file: ${error}`, "error");
  }
}

export async function delete_from_archive(rows: FolderRow[]): Promise<void> {
  const archive = folder.get().archive;
  if (!archive) return;
  // The back end matches names exactly: a folder is named with its slash, so
  // it goes with everything below it and a file of the same name stays.
  const named = (r: FolderRow) => (r.is_dir ? `${r.path}/` : r.path);
  const selected = selected_rows().map(named);
  const entries = selected.length > 0 ? selected : rows.map(named);
  if (entries.length === 0) return;
  // Removing entries rewrites the archive and cannot be undone.
  const one = entries.length === 1;
  const yes = await ask_confirmation({
    title: one ? "Delete from Archive?" : `Delete ${entries.length} Items from Archive?`,
    text: `The archive ${archive.archiveName} is rewritten without ${one ? "it" : "them"}; this cannot be undone.`,
    subject: one ? entries[0] : undefined,
    confirm: "Delete",
  });
  if (!yes) return;
  try {
    const n = await invoke("delete_archive_entries", { archivePath: archive.archivePath, entriesToDelete: entries });
    forget_verdict(archive.archivePath);
    show_message(`Removed ${n} entry(s) from archive`, "success");
    void open_archive_view(archive.archivePath, archive.archiveName);
  } catch (error) {
    show_message(`Failed to delete from archive: ${error}`, "error");
  }
}

export async function edit_archive_comment(): Promise<void> {
  const archive = folder.get().archive;
  if (!archive) return;
  try {
    const current = (await invoke("get_archive_comment", { archivePath: archive.archivePath })) ?? "";
    const comment = window.prompt("ZIP Archive Comment:", current);
    if (comment === null) return;
    await invoke("set_zip_comment", { archivePath: archive.archivePath, comment });
    forget_verdict(archive.archivePath);
    show_message("Archive comment updated", "success");
  } catch (error) {
    show_message(`Failed to update comment: ${error}`, "error");
  }
}
