// The picture of a row in the file list, by its name.
import { named_for } from "../../api/formats";

export type FileIcon =
  | "folder"
  | "vault"
  | "zip"
  | "7z"
  | "rar"
  | "tar"
  | "disc"
  | "package"
  | "compressed"
  | "picture"
  | "music"
  | "video"
  | "document"
  | "file";

// Archives by the picture of their format's family, then other files.
const RULES: [FileIcon, string[]][] = [
  ...named_for("icon").map(({ name, row }): [FileIcon, string[]] => [row.family as FileIcon, [`.${name.name}`]]),
  ["picture", [".png", ".jpg", ".jpeg", ".webp", ".gif", ".svg"]],
  ["music", [".mp3", ".wav", ".flac", ".m4a", ".aac"]],
  ["video", [".mp4", ".mkv", ".avi", ".mov"]],
  ["document", [".pdf", ".doc", ".docx", ".txt", ".rtf", ".md"]],
];

export function file_icon(name: string, isDir: boolean): FileIcon {
  if (isDir) return "folder";
  const lower = name.toLowerCase();
  for (const [icon, endings] of RULES) if (endings.some((e) => lower.endsWith(e))) return icon;
  return "file";
}

export const ICON_GLYPH: Record<FileIcon, string> = {
  folder: "📁",
  vault: "🔐",
  zip: "🗜️",
  "7z": "🗜️",
  rar: "🗜️",
  tar: "📦",
  disc: "💿",
  package: "📦",
  compressed: "🗜️",
  picture: "🖼️",
  music: "🎵",
  video: "🎬",
  document: "📄",
  file: "📃",
};
