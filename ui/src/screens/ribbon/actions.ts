// Actions of the ribbon that several controls share.
import { CONTACT_URL, DOCS_URL } from "../../links";
import { is_archive_name, open_url, pick_archive } from "../../helpers";
import { folder, open_compress_dialog, open_extract_page, selected_archive, selected_rows } from "../../state/browser";
import { hooks } from "../../state/hooks";
import { show_message } from "../../state/messages";

export const current_archive = () => selected_archive(is_archive_name);

export async function new_action(): Promise<void> {
  const paths = selected_rows().map((r) => r.path);
  if (paths.length) {
    open_compress_dialog(paths);
    return;
  }
  const picked = await pick_archive(folder.get().currentPath);
  open_compress_dialog(picked ? [picked] : []);
}

export function extract_action(): void {
  const archive = folder.get().archive;
  if (archive) return open_extract_page({ archivePath: archive.archivePath });
  const selected = current_archive();
  if (selected) return open_extract_page({ archivePath: selected.path });
  open_extract_page();
}

export function verify_action(): void {
  const selected = current_archive();
  if (selected) return hooks.verify_archive_item({ path: selected.path, name: selected.name, size: selected.size });
  const archive = folder.get().archive;
  if (archive) {
    return hooks.verify_archive_item({
      path: archive.archivePath,
      name: archive.archiveName,
      size: archive.totalSize,
    });
  }
  show_message("Select an archive to verify cryptographic integrity.", "info");
}

export const open_docs = () => open_url(DOCS_URL);
export const open_support = () => open_url(CONTACT_URL);
