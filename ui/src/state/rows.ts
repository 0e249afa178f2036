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

// The list's own keys: moving the cursor and selecting with it. `page` is
// how many rows a page holds, `columns` how many rows a line (cards).
export interface ListPosition {
  paths: ReadonlySet<string>;
  anchor: number;
  cursor: number;
}

export interface ListKeyInput {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
}

function range_paths(shown: FolderRow[], from: number, to: number): Set<string> {
  const [a, b] = from <= to ? [from, to] : [to, from];
  const paths = new Set<string>();
  for (let i = a; i <= b; i++) if (shown[i].name !== "..") paths.add(shown[i].path);
  return paths;
}

function only(row: FolderRow): Set<string> {
  return row.name === ".." ? new Set() : new Set([row.path]);
}

// The position after `key`, or null when the key is not one of the list's.
// Plain moves select the row moved to; Shift selects from the anchor to
// it; Ctrl moves without changing the selection, and Ctrl+Space then picks
// or drops the row, as Ctrl+click does.
export function list_key(
  e: ListKeyInput,
  shown: FolderRow[],
  at: ListPosition,
  page: number,
  columns = 1,
): { paths: Set<string>; anchor: number; cursor: number } | null {
  const n = shown.length;
  if (n === 0) return null;
  const cur = at.cursor >= 0 && at.cursor < n ? at.cursor : -1;
  if (e.key === " ") {
    if (cur < 0) return null;
    if (e.ctrl) {
      const paths = new Set(at.paths);
      const path = shown[cur].path;
      if (paths.has(path)) paths.delete(path);
      else if (shown[cur].name !== "..") paths.add(path);
      return { paths, anchor: cur, cursor: cur };
    }
    if (e.shift && at.anchor >= 0 && at.anchor < n)
      return { paths: range_paths(shown, at.anchor, cur), anchor: at.anchor, cursor: cur };
    return { paths: only(shown[cur]), anchor: cur, cursor: cur };
  }
  const step: Record<string, number> = {
    ArrowDown: columns,
    ArrowUp: -columns,
    PageDown: Math.max(1, page),
    PageUp: -Math.max(1, page),
  };
  if (columns > 1) Object.assign(step, { ArrowRight: 1, ArrowLeft: -1 });
  let to: number;
  if (e.key === "Home") to = 0;
  else if (e.key === "End") to = n - 1;
  else if (e.key in step) to = cur < 0 ? 0 : Math.min(n - 1, Math.max(0, cur + step[e.key]));
  else return null;
  if (e.ctrl && !e.shift) return { paths: new Set(at.paths), anchor: at.anchor, cursor: to };
  if (e.shift) {
    const anchor = at.anchor >= 0 && at.anchor < n ? at.anchor : cur >= 0 ? cur : to;
    return { paths: range_paths(shown, anchor, to), anchor, cursor: to };
  }
  return { paths: only(shown[to]), anchor: to, cursor: to };
}

// Type-ahead: the first row from `from` on (round the end) whose name
// starts with `typed`, ignoring case; -1 when none.
export function type_ahead(shown: FolderRow[], from: number, typed: string): number {
  const n = shown.length;
  const text = typed.toLocaleLowerCase();
  if (n === 0 || text === "") return -1;
  const start = Math.max(0, from);
  for (let k = 0; k < n; k++) {
    const i = (start + k) % n;
    if (shown[i].name.toLocaleLowerCase().startsWith(text)) return i;
  }
  return -1;
}
