// What every screen shows of the browsing state, worked out here once: the
// rows, the selection, and the counts and sizes the header, the status bar,
// the archive banner and the extract page print. A screen never counts on
// its own, so two places on one screen cannot disagree.
import type { ArchiveListEntry } from "../api/commands";
import { build_archive_folder_view, parent_path, type FolderRow } from "../helpers";
import { folder, selection, view, type ArchiveContext } from "./browser_state";
import { shown_rows, type SortDir, type SortKey } from "./rows";

// The rows the list draws from, before filtering and sorting.
export function source_rows(): FolderRow[] {
  const { archive, rows } = folder.get();
  return archive ? archive_rows(archive) : rows;
}

let archive_cache: { archive: ArchiveContext; rows: FolderRow[] } | undefined;
function archive_rows(archive: ArchiveContext): FolderRow[] {
  if (archive_cache?.archive !== archive) {
    archive_cache = { archive, rows: build_archive_folder_view(archive.entries, archive.innerPath) };
  }
  return archive_cache.rows;
}

// The shown rows for the current state, worked out once per change.
let shown_cache: { src: FolderRow[]; filter: string; key: SortKey; dir: SortDir; rows: FolderRow[] } | undefined;
export function current_shown_rows(): FolderRow[] {
  const src = source_rows();
  const { filter, sortKey, sortDir } = view.get();
  const c = shown_cache;
  if (c && c.src === src && c.filter === filter && c.key === sortKey && c.dir === sortDir) return c.rows;
  const rows = shown_rows(src, filter, sortKey, sortDir);
  shown_cache = { src, filter, key: sortKey, dir: sortDir, rows };
  return rows;
}

// The selected rows in source order: only rows of the place shown count,
// whatever paths the selection still names.
export function selected_rows(): FolderRow[] {
  const paths = selection.get().paths;
  if (paths.size === 0) return [];
  return source_rows().filter((r) => paths.has(r.path));
}

export function selected_paths(): string[] {
  return selected_rows().map((r) => r.path);
}

// A count of things and the bytes they hold.
export interface Tally {
  count: number;
  bytes: number;
}

// The files an archive holds: its entries less the folder entries some
// formats list, so a folder is not counted as a file.
const entry_tallies = new WeakMap<readonly ArchiveListEntry[], Tally>();
export function archive_files(entries: readonly ArchiveListEntry[]): Tally {
  let t = entry_tallies.get(entries);
  if (t === undefined) {
    t = { count: 0, bytes: 0 };
    for (const e of entries) {
      if (e.path.endsWith("/") || e.path.endsWith("\\")) continue;
      t.count += 1;
      t.bytes += e.size || 0;
    }
    entry_tallies.set(entries, t);
  }
  return t;
}

// The items of the place shown (a folder, or a folder inside the open
// archive); the parent row is a way up, not an item.
export function place_items(): Tally {
  const rows = source_rows();
  let count = 0;
  let bytes = 0;
  for (const r of rows) {
    if (r.name === "..") continue;
    count += 1;
    bytes += r.size ?? 0;
  }
  return { count, bytes };
}

export function selection_items(): Tally {
  const rows = selected_rows();
  return { count: rows.length, bytes: rows.reduce((sum, r) => sum + (r.size ?? 0), 0) };
}

// The archive selected in the folder view: exactly one selected path whose
// shown row has an archive name.
export function selected_archive(is_archive: (name: string) => boolean): FolderRow | null {
  if (folder.get().archive) return null;
  const paths = selection.get().paths;
  if (paths.size !== 1) return null;
  const [only] = paths;
  const row = current_shown_rows().find((r) => r.path === only);
  return row && is_archive(row.name) ? row : null;
}

export function can_go_up(): boolean {
  const { archive, currentPath } = folder.get();
  return archive !== null || parent_path(currentPath) !== null;
}
