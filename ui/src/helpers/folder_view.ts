// Shared helpers: archive folder view.
import type { DirectoryEntry } from "../api/commands";
import { file_type_text } from "./names";
export interface ArchiveListRow {
  path: string;
  size: number;
  modified?: number | null;
}

// Rows of an archive folder carry the keys of a folder listing's rows.
export type FolderRow = DirectoryEntry;

const collator = new Intl.Collator(undefined);

export function build_archive_folder_view(entries: ArchiveListRow[], folder: string): FolderRow[] {
  const shown = folder.replace(/\\/g, "/").replace(/^\/+|\/+$/g, "");
  const prefix = shown === "" ? "" : `${shown}/`;
  const files: FolderRow[] = [];
  const folders = new Map<string, { size: number; modified: number | null }>();
  for (const entry of entries) {
    // Most names need no cleaning; an archive of 100,000 entries passes here.
    let path = entry.path;
    if (path.includes("\\")) path = path.replace(/\\/g, "/");
    if (path.startsWith("/")) path = path.replace(/^\/+/, "");
    if (path === "" || path === shown || path === `${shown}/` || !path.startsWith(prefix)) continue;
    const rest = path.slice(prefix.length);
    const parts = rest.includes("/") ? rest.split("/").filter((p) => p !== "") : [rest];
    if (parts.length === 0) continue;
    if (parts.length === 1 && !rest.endsWith("/")) {
      files.push({
        name: parts[0],
        path,
        size: entry.size,
        is_dir: false,
        is_file: true,
        modified: entry.modified ?? null,
        file_type: file_type_text(parts[0], false),
        attributes: "A",
      });
      continue;
    }
    const folderPath = prefix + parts[0];
    const f = folders.get(folderPath) ?? { size: 0, modified: null };
    f.size += entry.size;
    if (typeof entry.modified === "number" && (f.modified === null || entry.modified > f.modified)) {
      f.modified = entry.modified;
    }
    folders.set(folderPath, f);
  }
  const folderRows: FolderRow[] = [...folders].map(([path, f]) => ({
    name: path.split("/").pop() ?? path,
    path,
    size: f.size,
    is_dir: true,
    is_file: false,
    modified: f.modified,
    file_type: "File folder",
    attributes: "D",
  }));
  const byName = (a: FolderRow, b: FolderRow) => collator.compare(a.name, b.name);
  return [...folderRows.sort(byName), ...files.sort(byName)];
}
