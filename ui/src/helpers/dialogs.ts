// Shared helpers: dialogs.
import type { OpenDialogOptions } from "../api/commands";
import { names_for } from "../api/formats";
import { call_command } from "../bridge";

export type { DialogFilter, OpenDialogOptions } from "../api/commands";

export const PICKER_ARCHIVE_EXTENSIONS = names_for("picker");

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
