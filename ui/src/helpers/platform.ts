// The system the window runs on, from what the web view says of itself, and
// the words that differ between systems.
export type Platform = "windows" | "linux" | "macos";

export function detect_platform(): Platform {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const ua = (nav.userAgent ?? "").toLowerCase();
  const platform = (nav.userAgentData?.platform ?? nav.platform ?? "").toLowerCase();
  if (ua.includes("mac") || platform.includes("mac") || ua.includes("darwin")) return "macos";
  if (ua.includes("linux") || platform.includes("linux")) return "linux";
  return "windows";
}

// Where deleted files go: Windows calls it the Recycle Bin, the desktops of
// Linux and macOS the Trash.
export function trash_name(platform: Platform = detect_platform()): string {
  return platform === "windows" ? "Recycle Bin" : "Trash";
}
