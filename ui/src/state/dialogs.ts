// The one dialog the main window shows, if any, and what it was opened
// with. Opening a dialog replaces the one before it; the window draws it
// from here and its Escape order reads it.
import type { FolderRow } from "../helpers";
import { create_store } from "./store";

export interface CompressRequest {
  selectedFiles: string[];
  currentDir: string;
  vaultMode: boolean;
}

export interface SfxRequest {
  selectedFiles: string[];
  currentDir: string;
}

// What the verification window shows.
export interface VerifyView {
  archivePath: string;
  archiveName: string;
  valid: boolean;
  entries: number;
  totalSize: number;
  error: string | null;
  // Chunks that failed their check and were rebuilt from parity.
  repairedChunks?: number;
  // The archive is encrypted and needs its password before it can be checked.
  passwordRequired?: boolean;
  // The password the last verification used, if any.
  password?: string | null;
  // The check is under way; its answer fills the window.
  running?: boolean;
  // Which verification the window shows, so an earlier one's answer does
  // not fill it.
  run?: number;
  // What the check found that does not make the archive invalid (parity
  // damaged while the data is whole), in the back end's words.
  warnings?: string[];
}

export interface DeleteTarget {
  name: string;
  path: string;
  size?: number;
  is_dir: boolean;
}

export interface DeleteConfirmation {
  isSecure: boolean;
  targets: DeleteTarget[];
  busy: boolean;
  // Set when the trash refused these targets (its reason): confirming then
  // deletes them permanently.
  trashRefused?: string;
}

export type OpenDialog =
  | { kind: "about" }
  | { kind: "benchmark" }
  | { kind: "settings" }
  | ({ kind: "compress" } & CompressRequest)
  | ({ kind: "sfx" } & SfxRequest)
  | ({ kind: "verify" } & VerifyView)
  | { kind: "checksums"; path: string }
  | ({ kind: "confirm" } & DeleteConfirmation);

export type DialogKind = OpenDialog["kind"];
export type DialogOf<K extends DialogKind> = Extract<OpenDialog, { kind: K }>;

export const dialog = create_store<OpenDialog | null>(null);

export function open_dialog(d: OpenDialog): void {
  dialog.set(d);
}

// The open dialog when it is of `kind`, else null.
export function dialog_of<K extends DialogKind>(kind: K, d: OpenDialog | null = dialog.get()): DialogOf<K> | null {
  return d?.kind === kind ? (d as DialogOf<K>) : null;
}

// Closes the dialog of `kind` if it is the one open (any, without a kind):
// an answer that comes after its dialog was replaced closes nothing.
export function close_dialog(kind?: DialogKind): void {
  dialog.set((d) => (d === null || (kind !== undefined && d.kind !== kind) ? d : null));
}

// Changes the dialog of `kind` while it stays open.
export function update_dialog<K extends DialogKind>(kind: K, change: Partial<Omit<DialogOf<K>, "kind">>): void {
  dialog.set((d) => (d?.kind === kind ? ({ ...d, ...change } as OpenDialog) : d));
}

export function to_delete_target(row: FolderRow): DeleteTarget {
  return { name: row.name, path: row.path, size: row.size, is_dir: row.is_dir };
}

// Whether a dialog that silences the window's keys is open (the duplicates
// window is not one of them).
export function any_dialog_open(d: OpenDialog | null = dialog.get()): boolean {
  return d !== null;
}
