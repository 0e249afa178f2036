// The picture of a row in the file list, by its name.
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

const RULES: [FileIcon, string[]][] = [
  ["vault", [".mrvn"]],
  ["zip", [".zip", ".jar", ".apk", ".epub", ".cbz", ".xpi", ".whl", ".nupkg", ".vsix"]],
  ["7z", [".7z", ".cb7"]],
  ["rar", [".rar", ".cbr"]],
  [
    "tar",
    [
      ".tar",
      ".tgz",
      ".tbz2",
      ".txz",
      ".tbr",
      ".tzst",
      ".cbt",
      ".tar.gz",
      ".tar.bz2",
      ".tar.xz",
      ".tar.br",
      ".tar.zst",
      ".tar.lz4",
    ],
  ],
  ["disc", [".iso", ".dmg", ".squashfs", ".sqfs", ".snap"]],
  ["package", [".deb", ".ar", ".a", ".cpio"]],
  ["compressed", [".cab", ".gz", ".bz2", ".xz", ".br", ".zst", ".lz4"]],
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
