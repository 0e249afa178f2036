// Puts the archive screens and operations into the main window.
import { register_screens } from "../hosted";
import { register_hooks } from "../../state/hooks";
import { ArchiveBanner } from "./ArchiveBanner";
import { ArchiveDetailsPanel } from "./ArchiveDetailsPanel";
import * as ops from "./operations";
import { PreviewConfirmDialog } from "./PreviewConfirmDialog";
import { VerifyResultWindow } from "./VerifyResultWindow";

register_screens({ ArchiveBanner, ArchiveDetailsPanel, VerifyResultWindow, PreviewConfirmDialog });
register_hooks({
  open_archive_row: ops.open_archive_row,
  preview_entry: (row) => ops.preview_entry(row),
  verify_archive_item: (item) => void ops.verify_archive_item(item),
  convert_archive_item: (item) => void ops.convert_archive_item(item),
  split_archive_action: () => void ops.split_archive_action(),
  join_volumes_action: () => void ops.join_volumes_action(),
  repair_archive_action: (path) => void ops.repair_archive_action(path),
  add_file_to_zip: () => void ops.add_file_to_zip(),
  delete_from_archive: (rows) => void ops.delete_from_archive(rows),
  edit_archive_comment: () => void ops.edit_archive_comment(),
});
