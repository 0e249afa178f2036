// Shared helpers: names.
import { named_for, names_for } from "../api/formats";

export const ARCHIVE_NAME_EXTENSIONS = names_for("archive_name");

export const EXECUTABLE_EXTENSIONS = [
  "exe",
  "bat",
  "cmd",
  "scr",
  "vbs",
  "ps1",
  "msi",
  "iso",
  "vbe",
  "wsf",
  "hta",
  "cpl",
  "reg",
  "lnk",
  "js",
  "jse",
  "inf",
  "pif",
  "com",
  "jar",
  "msc",
];

// The compound endings, each with the kind it widens to (".tgz" -> ".tar.gz").
const COMPOUND: [string, string][] = named_for("widened").map(({ name, row }) => [`.${name.name}`, `.${row.kind}`]);

// The compound endings by their last extension, so a name is matched with
// one lookup: an archive of 100,000 entries names every one.
const COMPOUND_BY_LAST = new Map<string, [string, string][]>();
for (const [e, ext] of COMPOUND) {
  const last = e.slice(e.lastIndexOf("."));
  COMPOUND_BY_LAST.set(last, [...(COMPOUND_BY_LAST.get(last) ?? []), [e, ext]]);
}

export function archive_extension(name: string): string {
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf(".");
  if (dot < 0) return "";
  const last = lower.slice(dot);
  for (const [ending, ext] of COMPOUND_BY_LAST.get(last) ?? []) if (lower.endsWith(ending)) return ext;
  return /^\.[a-z0-9]+$/.test(last) ? last : "";
}

export function is_archive_name(name: string): boolean {
  const lower = name.toLowerCase();
  return ARCHIVE_NAME_EXTENSIONS.some((e) => lower.endsWith(`.${e}`));
}

const EXECUTABLE_SET = new Set<string>(EXECUTABLE_EXTENSIONS);

export function is_executable_name(name: string): boolean {
  // One look-up per name: the extract page asks this of every entry of an
  // archive, 100,000 of them at a time.
  const dot = name.lastIndexOf(".");
  return dot >= 0 && EXECUTABLE_SET.has(name.slice(dot + 1).toLowerCase());
}

// The types of other files than archives (those are the catalogue's).
const FILE_TYPES: [string[], string][] = [
  [["exe"], "Application"],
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

// One lookup per row: an archive of 100,000 entries types every one.
const FILE_TYPE_BY_EXT = new Map<string, string>();
for (const { name } of named_for("archive_name"))
  if (name.type_text !== undefined && !FILE_TYPE_BY_EXT.has(name.name)) FILE_TYPE_BY_EXT.set(name.name, name.type_text);
for (const [exts, text] of FILE_TYPES)
  for (const e of exts) if (!FILE_TYPE_BY_EXT.has(e)) FILE_TYPE_BY_EXT.set(e, text);

export function file_type_text(name: string, isDir: boolean): string {
  if (isDir) return "File folder";
  const ext = archive_extension(name).replace(/^\./, "");
  if (ext === "") return "File";
  return FILE_TYPE_BY_EXT.get(ext) ?? `${ext.toUpperCase()} File`;
}
