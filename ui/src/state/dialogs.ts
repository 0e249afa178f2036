// Which of the dialogs hosted by the main window are open, and what each
// was opened with. The window draws them from here and its Escape order
// reads them.
import type { FolderRow } from "../helpers";
import type { VerifyResult } from "../api/commands";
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
  isOpen: boolean;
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
  result?: VerifyResult;
}

export interface DeleteTarget {
  name: string;
  path: string;
  size?: number;
  is_dir: boolean;
}

export interface DeleteConfirmation {
  isOpen: boolean;
  isSecure: boolean;
  targets: DeleteTarget[];
  busy: boolean;
  // Set when the trash refused these targets (its reason): confirming then
  // deletes them permanently.
  trashRefused?: string;
}

export interface DialogState {
  about: boolean;
  benchmark: boolean;
  settings: boolean;
  compress: CompressRequest | null;
  sfx: SfxRequest | null;
  verify: VerifyView | null;
  checksums: string | null;
  confirm: DeleteConfirmation;
}

export const NO_DIALOGS: DialogState = {
  about: false,
  benchmark: false,
  settings: false,
  compress: null,
  sfx: null,
  verify: null,
  checksums: null,
  confirm: { isOpen: false, isSecure: false, targets: [], busy: false },
};

export const dialogs = create_store<DialogState>(NO_DIALOGS);

export function set_dialog<K extends keyof DialogState>(name: K, value: DialogState[K]): void {
  dialogs.set((d) => ({ ...d, [name]: value }));
}

export function to_delete_target(row: FolderRow): DeleteTarget {
  return { name: row.name, path: row.path, size: row.size, is_dir: row.is_dir };
}

// Whether any dialog that silences the window's keys is open (the
// duplicates window is not one of them).
export function any_dialog_open(d: DialogState = dialogs.get()): boolean {
  return (
    d.about ||
    d.benchmark ||
    d.settings ||
    d.compress !== null ||
    d.sfx !== null ||
    (d.verify?.isOpen ?? false) ||
    d.checksums !== null ||
    d.confirm.isOpen
  );
}
