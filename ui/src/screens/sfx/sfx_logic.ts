// The self-extractor dialog's names.
import { display_name, is_drive_root, join_path, parent_path } from "../../helpers";

// The base name without one last extension, or the whole base name when
// that leaves nothing; a drive root has none, so it is "Archive".
export function sfx_stem(path: string): string {
  if (is_drive_root(path) || /^[\\/]+$/.test(path)) return "Archive";
  const base = display_name(path);
  const stem = base.replace(/\.[A-Za-z0-9_-]+$/, "");
  return stem === "" ? base : stem;
}

function usable(name: string): boolean {
  return name !== "" && !is_drive_root(name) && name !== "/" && name !== "\\";
}

function place(folder: string | null, name: string): string {
  return folder ? join_path(folder, name) : name;
}

export function default_exe_name(paths: string[], currentDir: string): string {
  const dirName = currentDir === "" ? "" : display_name(currentDir);
  if (paths.length === 1) return place(parent_path(paths[0]) ?? (currentDir || null), `${sfx_stem(paths[0])}.exe`);
  if (paths.length > 1) {
    if (currentDir !== "" && usable(dirName) && !is_drive_root(currentDir))
      return join_path(currentDir, `${dirName}.exe`);
    return place(currentDir || parent_path(paths[0]), `${sfx_stem(paths[0])}.exe`);
  }
  if (currentDir === "") return "Archive.exe";
  return join_path(currentDir, usable(dirName) && !is_drive_root(currentDir) ? `${dirName}.exe` : "Archive.exe");
}

// The name sent: ".exe" added unless it already ends so, in any case.
export function sent_exe_path(output: string): string {
  const t = output.trim();
  return t.toLowerCase().endsWith(".exe") ? t : `${t}.exe`;
}

// Browse keeps the name; ".exe" is added unless it ends in ".exe" exactly.
export function browsed_exe_path(folder: string, output: string): string {
  const name = output === "" ? "Archive.exe" : display_name(output);
  return join_path(folder, name.endsWith(".exe") ? name : `${name}.exe`);
}

export const SFX_TILES = [
  { id: "fast", label: "⚡ Fast", description: "High speed pack", level: 1 },
  { id: "balanced", label: "⚖️ Balanced", description: "Recommended", level: 6 },
  { id: "max", label: "📦 Maximum", description: "Smallest file size", level: 9 },
] as const;
export type SfxTile = (typeof SFX_TILES)[number]["id"];
