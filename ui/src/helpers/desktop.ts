// Shared helpers: addresses and drags.
import { call_command } from "../bridge";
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
