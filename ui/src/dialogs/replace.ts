// Writing an output under a name the user chose: the back end writes over
// nothing unless the request says so, and answers "output_exists" naming
// what is there. The user is asked in the window's confirmation dialog and
// the write is sent again with their yes.
import { ERROR_KINDS } from "../api/commands";
import { error_kind } from "../bridge";
import { ask_confirmation } from "./confirm";

const EXISTS_PREFIX = ERROR_KINDS.output_exists.text.split("{}")[0];

// The name the back end found taken; `fallback` when its text is not the
// kind's own.
export function taken_name(error: unknown, fallback: string): string {
  const text = String(error);
  return text.startsWith(EXISTS_PREFIX) ? text.slice(EXISTS_PREFIX.length) : fallback;
}

// Runs `write(false)`; when the output is there, asks and, on yes, runs
// `write(true)`. Null when the user kept what was there.
export async function write_or_ask<T>(output: string, write: (overwrite: boolean) => Promise<T>): Promise<T | null> {
  try {
    return await write(false);
  } catch (error) {
    if (error_kind(error) !== "output_exists") throw error;
    const name = taken_name(error, output);
    const volume = /\.\d{3}$/.test(name) && !/\.\d{3}$/.test(output);
    const yes = await ask_confirmation({
      title: "Replace the existing file?",
      text: volume
        ? "Volumes of an earlier split of this file are already there. Replacing removes that whole set first; it cannot be restored."
        : "A file of this name is already there. Replacing it writes over it; it cannot be restored.",
      subject: name,
      confirm: "Replace",
    });
    if (!yes) return null;
    return write(true);
  }
}
