// Helpers every screen shares: dialogs, addresses, dragging out, sizes and
// dates, archive names, file-type texts, the folder view of an archive
// listing, path helpers, theme resolution and the stored preferences.
import { call_command } from "./bridge";

export const APP_VERSION = "0.2.2";

// ---------------------------------------------------------------- dialogs

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const PICKER_ARCHIVE_EXTENSIONS = [
  "zip", "mrvn", "7z", "rar", "tar", "gz", "bz2", "xz", "br", "zst", "lz4", "tgz", "tbz2", "txz", "tbr", "tzst",
  "cab", "deb", "ar", "iso", "dmg", "cpio", "msi", "jar", "apk", "epub", "xpi", "whl", "nupkg", "cbz", "cbr", "vsix",
];

// The shell's own open dialog, answered by the window program itself.
async function plugin_open(options: OpenDialogOptions): Promise<unknown> {
  return call_command("plugin:dialog|open", { options });
}

async function pick_with_fallback(
  command: string,
  defaultPath: string,
  fallback: OpenDialogOptions,
  failText: string,
): Promise<string | null> {
  try {
    const result = await call_command<string | null>(command, { defaultPath });
    return typeof result === "string" && result !== "" ? result : null;
  } catch (error) {
    console.error(`Backend ${command} failed, falling back to plugin-dialog:`, error);
    try {
      const result = await plugin_open(fallback);
      return typeof result === "string" ? result : null;
    } catch (error2) {
      console.error(failText, error2);
      return null;
    }
  }
}

export function pick_folder(defaultPath: string): Promise<string | null> {
  return pick_with_fallback(
    "pick_folder_dialog",
    defaultPath,
    { directory: true, multiple: false, defaultPath },
    "Failed to open native directory dialog",
  );
}

export function pick_archive(defaultPath: string): Promise<string | null> {
  return pick_with_fallback(
    "pick_archive_file",
    defaultPath,
    {
      directory: false,
      multiple: false,
      defaultPath,
      filters: [
        { name: "Supported Archives", extensions: PICKER_ARCHIVE_EXTENSIONS },
        { name: "All Files", extensions: ["*"] },
      ],
    },
    "Failed to open native archive dialog",
  );
}

export async function open_file_dialog(options: OpenDialogOptions): Promise<string | null> {
  try {
    const result = await plugin_open(options);
    if (typeof result === "string") return result;
    if (Array.isArray(result)) return typeof result[0] === "string" ? result[0] : null;
    return null;
  } catch (error) {
    console.error("Failed to open native dialog", error);
    return null;
  }
}

// ---------------------------------------------------------------- addresses and drags

export function open_url(url: string): void {
  call_command("open_in_browser", { url }).catch(() => {
    window.open(url, "_blank", "noopener,noreferrer");
  });
}

export async function start_file_drag(paths: string[], icon?: string): Promise<void> {
  try {
    await call_command("start_drag", { paths, icon: icon ?? "" });
  } catch (error) {
    console.error("[Morvane] Native OS drag-and-drop out fallback:", error);
  }
}

export async function start_entry_drag(archivePath: string, entryPaths: string[]): Promise<void> {
  try {
    await call_command("start_archive_drag", { archivePath, entryPaths, password: null });
  } catch (error) {
    console.error("[Morvane] Native archive drag-and-drop out fallback:", error);
  }
}

// ---------------------------------------------------------------- sizes and dates

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function format_size(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes === 0) return "0 B";
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), 4);
  const value = Math.round((bytes / Math.pow(1024, index)) * 10) / 10;
  return `${value} ${UNITS[index]}`;
}

export function format_date(seconds?: number | null): string {
  if (seconds === undefined || seconds === null || typeof seconds !== "number" || Number.isNaN(seconds)) return "—";
  const d = new Date(seconds * 1000);
  const p = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

// ---------------------------------------------------------------- names

export const ARCHIVE_NAME_EXTENSIONS = [
  "mrvn", "zip", "7z", "rar", "tar.gz", "tar.bz2", "tar.xz", "tar.br", "tar.zst", "tar.lz4", "tar", "gz", "gzip",
  "bz2", "bzip2", "xz", "lzma", "br", "zst", "lz4", "tgz", "tbz2", "tbz", "txz", "tbr", "tzst", "cab", "deb", "rpm",
  "ar", "iso", "dmg", "squashfs", "sqfs", "snap", "cpio", "lzh", "lha", "msi", "001", "z01", "jar", "war", "ear",
  "apk", "aab", "ipa", "xpi", "crx", "whl", "nupkg", "epub", "cbz", "cbr", "cb7", "cbt", "vsix",
];

export const EXECUTABLE_EXTENSIONS = [
  "exe", "bat", "cmd", "scr", "vbs", "ps1", "msi", "iso", "vbe", "wsf", "hta", "cpl", "reg", "lnk", "js", "jse",
  "inf", "pif", "com", "jar", "msc",
];

const COMPOUND: [string[], string][] = [
  [[".tar.gz", ".tgz"], ".tar.gz"],
  [[".tar.bz2", ".tbz2"], ".tar.bz2"],
  [[".tar.xz", ".txz"], ".tar.xz"],
  [[".tar.br", ".tbr"], ".tar.br"],
  [[".tar.zst", ".tzst"], ".tar.zst"],
  [[".tar.lz4"], ".tar.lz4"],
];

export function archive_extension(name: string): string {
  const lower = name.toLowerCase();
  for (const [endings, ext] of COMPOUND) if (endings.some((e) => lower.endsWith(e))) return ext;
  const m = /\.([a-z0-9]+)$/.exec(lower);
  return m ? `.${m[1]}` : "";
}

export function is_archive_name(name: string): boolean {
  const lower = name.toLowerCase();
  return ARCHIVE_NAME_EXTENSIONS.some((e) => lower.endsWith(`.${e}`));
}

export function is_executable_name(name: string): boolean {
  const lower = name.toLowerCase();
  return EXECUTABLE_EXTENSIONS.some((e) => lower.endsWith(`.${e}`));
}

const FILE_TYPES: [string[], string][] = [
  [["mrvn"], "Morvane Vault"],
  [["zip"], "ZIP Archive"],
  [["7z"], "7-Zip Archive"],
  [["rar"], "RAR Archive"],
  [["tar"], "TAR Archive"],
  [["tar.gz", "tgz", "gz"], "GZIP Compressed"],
  [["tar.bz2", "tbz2", "bz2"], "BZIP2 Compressed"],
  [["tar.xz", "txz", "xz"], "XZ Compressed"],
  [["tar.br", "tbr", "br"], "Brotli Compressed"],
  [["tar.zst", "tzst", "zst"], "Zstandard Compressed"],
  [["tar.lz4", "lz4"], "LZ4 Compressed"],
  [["cpio"], "CPIO Archive"],
  [["jar", "war", "ear"], "Java Archive"],
  [["apk", "aab"], "Android Package"],
  [["epub"], "EPUB eBook"],
  [["cbz", "cbr", "cb7", "cbt"], "Comic Book Archive"],
  [["xpi", "crx", "vsix"], "Extension Package"],
  [["whl"], "Python Wheel"],
  [["nupkg"], "NuGet Package"],
  [["iso"], "Disc Image (ISO)"],
  [["dmg"], "Apple Disk Image"],
  [["cab"], "Windows Cabinet"],
  [["deb"], "Debian Package"],
  [["rpm"], "RPM Package"],
  [["exe"], "Application"],
  [["msi"], "Windows Installer"],
  [["bat", "cmd"], "Command Script"],
  [["ps1"], "PowerShell Script"],
  [["sh"], "Shell Script"],
  [["jpg", "jpeg"], "JPEG Image"],
  [["png"], "PNG Image"],
  [["gif"], "GIF Image"],
  [["svg"], "SVG Image"],
  [["webp"], "WebP Image"],
  [["ico"], "Icon File"],
  [["mp4", "mkv", "avi", "mov", "wmv"], "Video File"],
  [["mp3", "wav", "flac", "aac"], "Audio File"],
  [["pdf"], "PDF Document"],
  [["doc", "docx"], "Word Document"],
  [["xls", "xlsx"], "Excel Worksheet"],
  [["ppt", "pptx"], "PowerPoint Presentation"],
  [["txt"], "Text Document"],
  [["md"], "Markdown File"],
  [["json"], "JSON Document"],
  [["xml"], "XML Document"],
  [["csv"], "CSV Spreadsheet"],
  [["html", "htm"], "HTML Document"],
  [["css"], "CSS Stylesheet"],
  [["js"], "JavaScript File"],
  [["ts", "tsx"], "TypeScript File"],
  [["rs"], "Rust Source"],
  [["py"], "Python Source"],
  [["c", "cpp", "h"], "C/C++ Source"],
  [["dll"], "Application Extension"],
  [["sys"], "System File"],
  [["log"], "Log File"],
  [["ini", "cfg", "toml", "yaml", "yml"], "Configuration"],
];

export function file_type_text(name: string, isDir: boolean): string {
  if (isDir) return "File folder";
  const ext = archive_extension(name).replace(/^\./, "");
  if (ext === "") return "File";
  for (const [exts, text] of FILE_TYPES) if (exts.includes(ext)) return text;
  return `${ext.toUpperCase()} File`;
}

// ---------------------------------------------------------------- archive folder view

export interface ArchiveListRow {
  path: string;
  size: number;
  modified?: number | null;
}

export interface FolderRow {
  name: string;
  path: string;
  size: number;
  is_dir: boolean;
  is_file: boolean;
  modified: number | null;
  file_type: string;
  attributes: string;
}

const collator = new Intl.Collator(undefined);

export function build_archive_folder_view(entries: ArchiveListRow[], folder: string): FolderRow[] {
  const shown = folder.replace(/\\/g, "/").replace(/^\/+|\/+$/g, "");
  const prefix = shown === "" ? "" : `${shown}/`;
  const files: FolderRow[] = [];
  const folders = new Map<string, { size: number; modified: number | null }>();
  for (const entry of entries) {
    const path = entry.path.replace(/\\/g, "/").replace(/^\/+/, "");
    if (path === "" || path === shown || path === `${shown}/` || !path.startsWith(prefix)) continue;
    const rest = path.slice(prefix.length);
    const parts = rest.split("/").filter((p) => p !== "");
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

// ---------------------------------------------------------------- paths

const DRIVE_ROOT = /^[A-Za-z]:[\\/]?$/;
const DRIVE_PATH = /^([A-Za-z]):([\\/])(.*)$/;

export function is_drive_root(path: string): boolean {
  return DRIVE_ROOT.test(path.trim());
}

export function display_name(path: string): string {
  if (path === "") return "Home";
  if (is_drive_root(path)) return path.toUpperCase();
  if (/^[\\/]+$/.test(path)) return "/";
  const parts = path.replace(/[\\/]+$/, "").split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export function parent_path(path: string): string | null {
  if (path === "") return null;
  const trimmed = path.replace(/[\\/]+$/, "");
  if (trimmed === "" || trimmed === "/" || is_drive_root(trimmed) || is_drive_root(path)) return null;
  const sep = path.includes("\\") ? "\\" : "/";
  const drive = DRIVE_PATH.exec(trimmed);
  if (drive) {
    const segments = drive[3].split(/[\\/]/).filter((p) => p !== "");
    const root = `${drive[1].toUpperCase()}:${sep}`;
    if (segments.length <= 1) return root;
    return root + segments.slice(0, -1).join(sep);
  }
  const other = sep === "\\" ? "/" : "\\";
  let cut = trimmed.lastIndexOf(sep);
  if (cut < 0) cut = trimmed.lastIndexOf(other);
  if (cut < 0) return null;
  return cut === 0 ? trimmed[0] : trimmed.slice(0, cut);
}

export interface BreadcrumbSegment {
  label: string;
  path: string;
}

export function breadcrumb_segments(path: string): BreadcrumbSegment[] {
  if (path === "") return [];
  const sep = path.includes("\\") ? "\\" : "/";
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  const out: BreadcrumbSegment[] = [];
  const drive = /^([A-Za-z]):/.exec(path);
  if (drive) {
    const label = `${drive[1].toUpperCase()}:`;
    let current = label + sep;
    out.push({ label, path: current });
    for (const part of parts.slice(1)) {
      current = current.endsWith(sep) ? current + part : current + sep + part;
      out.push({ label: part, path: current });
    }
    return out;
  }
  if (path.startsWith("/")) {
    out.push({ label: "/", path: "/" });
    let current = "";
    for (const part of parts) {
      current = `${current}/${part}`;
      out.push({ label: part, path: current });
    }
    return out;
  }
  let current = "";
  for (const part of parts) {
    current = current === "" ? part : current + sep + part;
    out.push({ label: part, path: current });
  }
  return out;
}

export function join_path(base: string, name: string): string {
  if (base === "") return name;
  const windows = /^[A-Za-z]:/.test(base) || base.includes("\\");
  const sep = windows ? "\\" : "/";
  const joined = `${base.replace(/[\\/]+$/, "")}${sep}${name.replace(/^[\\/]+/, "")}`;
  return windows ? joined.replace(/\//g, "\\") : joined;
}

// ---------------------------------------------------------------- theme and preferences

export function resolve_theme(theme: string): string {
  if (theme === "auto") {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches
      ? "dark"
      : "light";
  }
  return theme === "" ? "light" : theme;
}

export interface Bookmark {
  path: string;
  label: string;
}
export interface SavedTab {
  id: string;
  path: string;
  label: string;
}

function readList<T>(key: string): T[] {
  const text = localStorage.getItem(key);
  if (text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? (value as T[]) : [];
  } catch {
    return [];
  }
}

// Every read goes to storage, every write stores at once.
export const Preferences = {
  get viewMode(): "grid" | "details" {
    return localStorage.getItem("morvane_view_mode") === "grid" ? "grid" : "details";
  },
  set viewMode(v: "grid" | "details") {
    localStorage.setItem("morvane_view_mode", v);
  },
  get lastDir(): string {
    return localStorage.getItem("morvane_last_dir") ?? "";
  },
  set lastDir(v: string) {
    localStorage.setItem("morvane_last_dir", v);
  },
  get theme(): string {
    const v = localStorage.getItem("morvane_theme");
    return v === null || v === "" ? "light" : v;
  },
  set theme(v: string) {
    localStorage.setItem("morvane_theme", v);
  },
  get bookmarks(): Bookmark[] {
    return readList<Bookmark>("morvane_bookmarks");
  },
  set bookmarks(v: Bookmark[]) {
    localStorage.setItem("morvane_bookmarks", JSON.stringify(v));
  },
  get savedTabs(): SavedTab[] {
    return readList<SavedTab>("morvane_saved_tabs");
  },
  set savedTabs(v: SavedTab[]) {
    localStorage.setItem("morvane_saved_tabs", JSON.stringify(v));
  },
  get autoCheckUpdates(): boolean {
    const v = localStorage.getItem("morvane_auto_check_updates");
    return v === null ? true : v === "true";
  },
  set autoCheckUpdates(v: boolean) {
    localStorage.setItem("morvane_auto_check_updates", v ? "true" : "false");
  },
};
