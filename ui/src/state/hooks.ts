// Operations of the archive screens and the update check that the ribbon,
// the menus and the window's start-up call. The screens that own them
// register their implementations (a `register.ts` in their folder);
// until then each one does nothing, but for entering a folder of the open
// archive.
import type { FolderRow } from "../helpers";
import { set_inner_path } from "./browser";
import type { UpdateInfo } from "./update";

// An archive an operation works on: a folder-view row, or the open archive.
export interface ArchiveItem {
  path: string;
  name: string;
  size?: number;
}

export interface ScreenHooks {
  // Enters a folder row of the open archive or previews a file row.
  open_archive_row(row: FolderRow): void;
  preview_entry(row: FolderRow): void;
  verify_archive_item(item: ArchiveItem): void;
  convert_archive_item(item: ArchiveItem): void;
  split_archive_action(): void;
  join_volumes_action(): void;
  repair_archive_action(path?: string): void;
  add_file_to_zip(): void;
  delete_from_archive(rows: FolderRow[]): void;
  edit_archive_comment(): void;
  check_for_updates(): Promise<UpdateInfo | null>;
}

const nothing = () => {};

export const hooks: ScreenHooks = {
  open_archive_row: (row) => (row.is_dir ? set_inner_path(row.path) : hooks.preview_entry(row)),
  preview_entry: nothing,
  verify_archive_item: nothing,
  convert_archive_item: nothing,
  split_archive_action: nothing,
  join_volumes_action: nothing,
  repair_archive_action: nothing,
  add_file_to_zip: nothing,
  delete_from_archive: nothing,
  edit_archive_comment: nothing,
  check_for_updates: async () => null,
};

export function register_hooks(own: Partial<ScreenHooks>): void {
  Object.assign(hooks, own);
}
