// What the file list shows: the source rows filtered and sorted, and the
// selection rules of clicks. Pure functions, so the list and the window's
// commands agree on the same rows.
import { file_type_text, type FolderRow } from "../helpers";

export type SortKey = "name" | "modified" | "type" | "size";
export type SortDir = "asc" | "desc";

const collator = new Intl.Collator();

export function type_text(row: FolderRow): string {
  if (row.file_type) return row.file_type;
  return row.is_dir ? "File folder" : file_type_text(row.name, false);
}

// A filter holding "|" keeps names that contain any one of its parts.
export function filter_rows(rows: FolderRow[], filter: string): FolderRow[] {
  if (filter === "") return rows;
  const parts = filter
    .toLowerCase()
    .split("|")
    .filter((p) => p !== "");
  if (parts.length === 0) return rows;
  return rows.filter((r) => {
    const name = r.name.toLowerCase();
    return parts.some((p) => name.includes(p));
  });
}

export function sort_rows(rows: FolderRow[], key: SortKey, dir: SortDir): FolderRow[] {
  const d = dir === "asc" ? 1 : -1;
  const byName = (a: FolderRow, b: FolderRow) => collator.compare(a.name, b.name);
  let within: (a: FolderRow, b: FolderRow) => number;
  switch (key) {
    case "size":
      within = (a, b) => (a.size - b.size) * d;
      break;
    case "type": {
      // Type texts are worked out once per row, not once per comparison.
      const types = new Map<FolderRow, string>();
      for (const r of rows) types.set(r, type_text(r));
      within = (a, b) => collator.compare(types.get(a)!, types.get(b)!) * d || byName(a, b);
      break;
    }
    case "modified":
      within = (a, b) => ((a.modified ?? 0) - (b.modified ?? 0)) * d || byName(a, b);
      break;
    default:
      within = (a, b) => byName(a, b) * d;
  }
  return [...rows].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return within(a, b);
  });
}

export function shown_rows(rows: FolderRow[], filter: string, key: SortKey, dir: SortDir): FolderRow[] {
  return sort_rows(filter_rows(rows, filter), key, dir);
}

// A click on a column title: the same column flips, another starts
// ascending by name and descending for the others.
export function next_sort(current: { key: SortKey; dir: SortDir }, key: SortKey): { key: SortKey; dir: SortDir } {
  if (current.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key, dir: key === "name" ? "asc" : "desc" };
}

export interface Modifiers {
  shift?: boolean;
  ctrl?: boolean;
}

// The selection after a click on shown row `index`. ".." is never selected.
export function click_selection(
  selected: ReadonlySet<string>,
  anchor: number,
  shown: FolderRow[],
  index: number,
  mods: Modifiers,
): { paths: Set<string>; anchor: number } {
  const row = shown[index];
  if (!row || row.name === "..") return { paths: new Set(selected), anchor };
  let paths: Set<string>;
  if (mods.shift && anchor >= 0 && anchor < shown.length) {
    paths = new Set(selected);
    const [from, to] = anchor <= index ? [anchor, index] : [index, anchor];
    for (let i = from; i <= to; i++) if (shown[i].name !== "..") paths.add(shown[i].path);
  } else if (mods.ctrl) {
    paths = new Set(selected);
    if (paths.has(row.path)) paths.delete(row.path);
    else paths.add(row.path);
  } else {
    paths = new Set([row.path]);
  }
  return { paths, anchor: index };
}
