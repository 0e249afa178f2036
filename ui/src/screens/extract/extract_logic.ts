// What the extract page decides from its inputs: proposed folders, the
// look chosen by the archive's name, and how failures are worded.
import type { ExtractionOptions } from "../../api/commands";
import { ERROR_KINDS } from "../../api/contract.gen";
import { named_for, row_of_kind } from "../../api/formats";
import { VAULT_FORMAT, type BadgeIcon } from "../../api/formats.gen";
import { error_kind } from "../../bridge";
import type { Message } from "../../components/MessageBanner";
import { display_name } from "../../helpers/paths";

// The last extension of the whole path becomes "_extracted".
export function extracted_folder(path: string): string {
  return path.replace(/\.[^/\\.]+$/, "_extracted");
}

// The archive's own folder: the path without its last component.
export function same_directory(path: string): string | null {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return null;
  const folder = path.slice(0, cut);
  if (folder === "") return null;
  // A drive letter alone names the current folder of that drive, not its root.
  if (/^[A-Za-z]:$/.test(folder)) return folder + path[cut];
  return folder;
}

export interface ExtractInputs {
  archivePath?: unknown;
  selectedFile?: unknown;
  outputDir?: unknown;
  currentDir?: unknown;
  selectedItems?: unknown;
  autoStart?: unknown;
  // Further archives the desktop handed over with the first, each with its
  // destination, extracted in turn after it.
  queue?: unknown;
}

export interface ExtractJob {
  archivePath: string;
  outputDir: string;
}

export function queued_jobs(state: ExtractInputs): ExtractJob[] {
  if (!Array.isArray(state.queue)) return [];
  return state.queue.filter(
    (j): j is ExtractJob =>
      typeof j === "object" &&
      j !== null &&
      typeof j.archivePath === "string" &&
      j.archivePath !== "" &&
      typeof j.outputDir === "string" &&
      j.outputDir !== "",
  );
}

export interface JobFailure {
  archive: string;
  reason: string;
}

// Extracts each job in turn, whatever became of the ones before; `run`
// answers the outcome of one. Once `stopped` says so, the rest are not
// started and count as not extracted.
export async function extract_in_turn(
  jobs: ExtractJob[],
  run: (job: ExtractJob, index: number) => Promise<Message>,
  stopped: () => boolean = () => false,
): Promise<JobFailure[]> {
  const failures: JobFailure[] = [];
  for (const [index, job] of jobs.entries()) {
    if (stopped()) {
      failures.push({ archive: job.archivePath, reason: "cancelled" });
      continue;
    }
    try {
      const outcome = await run(job, index);
      if (outcome.type !== "success") failures.push({ archive: job.archivePath, reason: outcome.text });
    } catch (error) {
      failures.push({ archive: job.archivePath, reason: extraction_failure(error).message.text });
    }
  }
  return failures;
}

export function queue_outcome(total: number, failures: JobFailure[]): Message {
  if (failures.length === 0) return { text: `Extraction complete! All ${total} archives extracted.`, type: "success" };
  const names = failures.map((f) => `${display_name(f.archive)} (${f.reason})`).join("; ");
  return {
    text: `Extracted ${total - failures.length} of ${total} archives. Not extracted: ${names}`,
    type: "error",
  };
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

export function initial_paths(state: ExtractInputs): { archive: string; output: string } {
  const archive = text(state.archivePath) ?? text(state.selectedFile) ?? "";
  const output = text(state.outputDir) ?? text(state.currentDir) ?? (archive !== "" ? extracted_folder(archive) : "");
  return { archive, output };
}

export function selected_items(state: ExtractInputs): string[] {
  return Array.isArray(state.selectedItems)
    ? state.selectedItems.filter((s): s is string => typeof s === "string")
    : [];
}

export type FormatIcon = BadgeIcon;

// The badge of each name the page marks with its kind's badge.
const STYLES: [string, string, FormatIcon][] = named_for("badge").flatMap(({ name, row }) =>
  row.badge === undefined ? [] : [[`.${name.name}`, row.badge.color, row.badge.icon]],
);

// A name no badge is shown for is opened as a vault, and looks like one.
const FALLBACK = row_of_kind(VAULT_FORMAT)?.badge ?? { color: "", icon: "vault" };

export function format_style(path: string): { color: string; icon: FormatIcon } {
  const lower = path.toLowerCase();
  for (const [ending, color, icon] of STYLES) if (lower.endsWith(ending)) return { color, icon };
  return { ...FALLBACK };
}

export function extraction_options(
  password: string,
  needPassword: boolean,
  smartUnpack: boolean,
  autoStart: boolean,
  items: string[],
): ExtractionOptions {
  return {
    password: needPassword && password !== "" ? password : null,
    smart_unpack: autoStart ? false : smartUnpack,
    selected_files: items.length > 0 ? items : null,
    // A file already in the destination is never replaced unasked.
    overwrite: "ask",
  };
}

// The texts the page shows for a failure of each kind.
export const ENCRYPTED_ENTER_BELOW = "Archive is encrypted — please enter the decryption password below.";
export const ENCRYPTED_ENTER = "Archive is encrypted — please enter the decryption password.";
export const INCORRECT_PASSWORD = ERROR_KINDS.wrong_password.text;
export const EXTRACTION_CANCELLED = "Extraction cancelled";

// What a failed listing tells the user, and whether it asks for a password.
export function listing_failure(error: unknown): { message: Message; wantsPassword: boolean } {
  switch (error_kind(error)) {
    case "password_required":
      return { message: { text: ENCRYPTED_ENTER_BELOW, type: "info" }, wantsPassword: true };
    case "wrong_password":
      return { message: { text: INCORRECT_PASSWORD, type: "error" }, wantsPassword: true };
    default:
      return { message: { text: `Error reading archive: ${error}`, type: "error" }, wantsPassword: false };
  }
}

export function extraction_failure(error: unknown): { message: Message; wantsPassword: boolean } {
  switch (error_kind(error)) {
    case "wrong_password":
      return { message: { text: INCORRECT_PASSWORD, type: "error" }, wantsPassword: true };
    case "password_required":
      return { message: { text: ENCRYPTED_ENTER, type: "error" }, wantsPassword: true };
    case "corrupt":
    case "checksum":
      return { message: { text: `Data corruption detected: ${error}`, type: "error" }, wantsPassword: false };
    case "cancelled":
      // The user stopped it: nothing failed.
      return { message: { text: EXTRACTION_CANCELLED, type: "info" }, wantsPassword: false };
    default:
      return { message: { text: `Extraction failed: ${error}`, type: "error" }, wantsPassword: false };
  }
}

// "N links saved as files: a, b" with the names the answer carries.
function link_note(value: unknown, one: string, many: string, nouns = ["link", "links"]): string | null {
  if (typeof value !== "object" || value === null) return null;
  const { count, names } = value as { count?: unknown; names?: unknown };
  if (typeof count !== "number" || count === 0) return null;
  const shown = Array.isArray(names) ? names.filter((n): n is string => typeof n === "string") : [];
  const more = count > shown.length ? `, and ${count - shown.length} more` : "";
  const what = count === 1 ? `1 ${nouns[0]} ${one}` : `${count} ${nouns[1]} ${many}`;
  return `${what}${shown.length > 0 ? `: ${shown.join(", ")}` : ""}${more}.`;
}

// `vault`: the archive is a vault, whose damage is measured against its
// parity; other formats have none to speak of.
export function extraction_outcome(
  answer: {
    total?: unknown;
    succeeded?: unknown;
    failed?: unknown;
    damaged_files?: unknown;
    links_saved_as_files?: unknown;
    links_left_out?: unknown;
    renamed?: unknown;
    kept_existing?: unknown;
  },
  vault = false,
): Message {
  const n = (v: unknown) => (typeof v === "number" ? v : 0);
  const saved = link_note(answer.links_saved_as_files, "saved as a file", "saved as files");
  const left_out = link_note(answer.links_left_out, "left out", "left out");
  const renamed = link_note(answer.renamed, "saved under another name", "saved under other names", [
    "entry",
    "entries",
  ]);
  const kept = link_note(answer.kept_existing, "already there kept as it was", "already there kept as they were", [
    "file",
    "files",
  ]);
  const notes = [saved, left_out, renamed, kept].filter((t): t is string => t !== null);
  const tail = notes.length > 0 ? ` ${notes.join(" ")}` : "";
  if (n(answer.failed) > 0) {
    const damaged = Array.isArray(answer.damaged_files)
      ? answer.damaged_files.filter((d): d is string => typeof d === "string")
      : [];
    const named = damaged.length > 0 ? ` Not extracted: ${damaged.join("; ")}.` : "";
    return {
      text: vault
        ? `Recovery Complete: Successfully salvaged ${n(answer.succeeded)} of ${n(answer.total)} files into target folder. ${n(answer.failed)} file(s) suffered damage beyond parity capacity.${named}${tail}`
        : `Extracted ${n(answer.succeeded)} of ${n(answer.total)} files into target folder. ${n(answer.failed)} file(s) were damaged and could not be extracted.${named}${tail}`,
      type: "error",
    };
  }
  // A link left out is a file the archive holds that did not come out; a
  // renamed entry is not where the archive says it is.
  if (left_out !== null) return { text: `Extraction complete.${tail}`, type: "error" };
  // Files skipped at the user's word were not extracted: no "all healthy".
  if (renamed !== null || kept !== null) return { text: `Extraction complete.${tail}`, type: "info" };
  return { text: `Extraction complete! All files verified healthy.${tail}`, type: "success" };
}

export function base_name(entryPath: string): string {
  const cut = entryPath.lastIndexOf("/");
  return cut < 0 ? entryPath : entryPath.slice(cut + 1);
}
