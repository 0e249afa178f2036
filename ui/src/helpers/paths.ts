// Shared helpers: paths.
const DRIVE_ROOT = /^[A-Za-z]:[\\/]?$/;
const DRIVE_PATH = /^([A-Za-z]):([\\/])(.*)$/;

export function is_drive_root(path: string): boolean {
  return DRIVE_ROOT.test(path.trim());
}

// A path from a POSIX system (it starts at "/"): only "/" separates there,
// and "\\" is an ordinary character of a name ("a\\b.txt", folder "x\\y").
function is_posix(path: string): boolean {
  return path.startsWith("/");
}

// The separators of `path`'s system.
function separators(path: string): RegExp {
  return is_posix(path) ? /\//g : /[\\/]/g;
}

function without_trailing_separators(path: string): string {
  return path.replace(is_posix(path) ? /\/+$/ : /[\\/]+$/, "");
}

export function display_name(path: string): string {
  if (path === "") return "Home";
  if (is_drive_root(path)) return path.toUpperCase();
  if ((is_posix(path) ? /^\/+$/ : /^[\\/]+$/).test(path)) return "/";
  const parts = without_trailing_separators(path)
    .split(separators(path))
    .filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export function parent_path(path: string): string | null {
  if (path === "") return null;
  const trimmed = without_trailing_separators(path);
  if (trimmed === "" || trimmed === "/" || is_drive_root(trimmed) || is_drive_root(path)) return null;
  if (is_posix(path)) {
    const cut = trimmed.lastIndexOf("/");
    return cut === 0 ? "/" : trimmed.slice(0, cut);
  }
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
  const sep = path.includes("\\") && !is_posix(path) ? "\\" : "/";
  const parts = path.split(separators(path)).filter((p) => p !== "");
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
  if (is_posix(base)) return `${base.replace(/\/+$/, "")}/${name.replace(/^\/+/, "")}`;
  const windows = /^[A-Za-z]:/.test(base) || base.includes("\\");
  const sep = windows ? "\\" : "/";
  const joined = `${base.replace(/[\\/]+$/, "")}${sep}${name.replace(/^[\\/]+/, "")}`;
  return windows ? joined.replace(/\//g, "\\") : joined;
}
