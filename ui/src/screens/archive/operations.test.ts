// The archive operations over a fake command channel: what they call, what
// they refuse to call, and what the message line says.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { VerifyResult } from "../../api/commands";
import { CommandError, use_transport } from "../../bridge";
import { folder, selection } from "../../state/browser";
import { archive_health, verdicts } from "../../state/archive_status";
import { dialog } from "../../state/dialogs";
import { message } from "../../state/messages";
import { pending_confirmation, type Confirmation } from "../../dialogs/confirm";
import * as ops from "./operations";

let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let sent: { cmd: string; args: Record<string, unknown> }[];

beforeEach(() => {
  answers = {};
  sent = [];
  use_transport({
    invoke: async (cmd, args) => {
      sent.push({ cmd, args });
      const a = answers[cmd];
      return a ? a(args) : null;
    },
    subscribe: () => {},
  });
  folder.set({ currentPath: "/d", rows: [], archive: null, loading: false });
  selection.set({ paths: new Set(), anchor: -1 });
});

afterEach(() => {
  use_transport(undefined);
  vi.restoreAllMocks();
});

const commands = () => sent.map((s) => s.cmd);

// Answers the window's confirmations with `yes`, keeping what each asked.
function answering(): { asked: Confirmation[]; yes: boolean } {
  const state = { asked: [] as Confirmation[], yes: false };
  const stop = pending_confirmation.subscribe(() => {
    const q = pending_confirmation.get();
    if (!q) return;
    const { answer, ...question } = q;
    state.asked.push(question);
    answer(state.yes);
  });
  onTestFinished(stop);
  return state;
}
const fail = (text: string) => () => {
  throw text;
};

describe("verify_archive_item", () => {
  // A check whose answer waits until the test gives it; `give` answers the
  // latest call.
  function held(): { give: (answer: VerifyResult) => void } {
    const gate = { give: (_: VerifyResult) => {} };
    answers.verify_archive = () => new Promise((done) => (gate.give = done));
    return gate;
  }
  const verdict = (change: Partial<VerifyResult>): VerifyResult => ({
    valid: true,
    entries: 1,
    total_size: 9,
    error: null,
    repaired_chunks: 0,
    password_required: false,
    warnings: [],
    ...change,
  });
  const damaged = verdict({ valid: false, error: "CRC" });

  it.each([
    [verdict({ entries: 3 }), "✓ a.zip: Verified 100% healthy", "success", true],
    [verdict({ entries: 3, valid: false, error: "CRC" }), "✕ a.zip: Integrity error detected", "error", false],
    [
      verdict({ entries: 3, repaired_chunks: 2 }),
      "⚠ a.zip: Readable, 2 damaged chunk(s) rebuilt from parity",
      "error",
      true,
    ],
    [
      verdict({ warnings: ["trailing garbage ignored: 8 bytes after the end of the compressed data"] }),
      "⚠ a.zip: Verified, with a warning: trailing garbage ignored: 8 bytes after the end of the compressed data",
      "info",
      true,
    ],
    [
      verdict({
        valid: false,
        entries: 0,
        total_size: 0,
        error: "Archive is encrypted - password required",
        password_required: true,
      }),
      "🔒 a.zip: Enter the password to verify it",
      "info",
      false,
    ],
  ])("opens the window with the answer %#", async (answer, text, kind, valid) => {
    answers.verify_archive = () => answer;
    await ops.verify_archive_item({ path: "/d/a.zip", name: "a.zip" });
    expect(message.get()).toEqual({ text, kind });
    expect(dialog.get()).toMatchObject({
      kind: "verify",
      valid,
      entries: answer.entries,
      totalSize: answer.total_size,
      passwordRequired: answer.password_required,
    });
    expect(sent[0].args).toEqual({ archivePath: "/d/a.zip", password: null });
    expect(ops.archive_busy.get()).toBe(false);
  });

  it("opens the window as the check starts; the answer fills it, warnings included", async () => {
    const check = held();
    const checked = ops.verify_archive_item({ path: "/d/v.mrvn", name: "v.mrvn" });
    expect(dialog.get()).toMatchObject({ kind: "verify", archivePath: "/d/v.mrvn", running: true });
    const warnings = ["parity damaged, data intact; run repair"];
    check.give(verdict({ warnings }));
    await checked;
    expect(dialog.get()).toMatchObject({ kind: "verify", running: false, valid: true, warnings });
    // What is recorded keeps them, so the details panel does not call the
    // archive healthy.
    expect(verdicts.get().get("/d/v.mrvn")).toEqual({ valid: true, repairedChunks: 0, warnings });
    expect(archive_health("/d/v.mrvn", null)).toBe("warning");
  });

  it("a window closed while the check runs stays closed, and the message line says the verdict", async () => {
    const check = held();
    const checked = ops.verify_archive_item({ path: "/d/a.zip", name: "a.zip" });
    dialog.set(null);
    check.give(damaged);
    await checked;
    expect(dialog.get()).toBeNull();
    expect(message.get()).toEqual({ text: "✕ a.zip: Integrity error detected", kind: "error" });
  });

  it("an earlier check's answer does not fill the window of a later one", async () => {
    const check = held();
    const earlier = ops.verify_archive_item({ path: "/d/a.zip", name: "a.zip" });
    const first = check.give;
    const later = ops.verify_archive_item({ path: "/d/b.zip", name: "b.zip" });
    first(damaged);
    await earlier;
    expect(dialog.get()).toMatchObject({ archivePath: "/d/b.zip", running: true });
    check.give(verdict({}));
    await later;
    expect(dialog.get()).toMatchObject({ archivePath: "/d/b.zip", running: false, valid: true });
  });

  it("a refusal still opens the window, with the text as its error", async () => {
    answers.verify_archive = fail("boom");
    await ops.verify_archive_item({ path: "/d/a.zip", name: "a.zip" });
    expect(message.get()).toEqual({ text: "Verification failed: boom", kind: "error" });
    expect(dialog.get()).toMatchObject({ kind: "verify", valid: false, entries: 0, totalSize: 0, error: "boom" });
  });
});

describe("repair_archive_action", () => {
  it.each([
    [undefined, "Select a damaged .mrvn archive to run self-healing parity repair."],
    ["/d/a.zip", "Reed-Solomon self-healing parity repair is only supported on .mrvn archives."],
  ])("%s calls nothing", async (path, text) => {
    await ops.repair_archive_action(path);
    expect(commands()).toEqual([]);
    expect(message.get()).toEqual({ text, kind: "info" });
  });

  it.each([
    [
      { success: true, message: "All 2 file(s) ok.", repaired_path: "/d/v_repaired.mrvn" },
      "✓ All 2 file(s) ok. Saved as v_repaired.mrvn",
      "success",
    ],
    [
      { success: false, message: "Salvaged 1 of 2 file(s)." },
      "✕ Self-healing repair failed: Salvaged 1 of 2 file(s).",
      "error",
    ],
  ])("reports the answer %#", async (answer, text, kind) => {
    answers.repair_archive = () => answer;
    await ops.repair_archive_action("/d/v.MRVN");
    expect(message.get()).toEqual({ text, kind });
  });
});

// The back end refuses to write over a file unless the call says so.
const exists = (name: string) => (args: Record<string, unknown>) => {
  if (args.overwrite !== true) throw new CommandError(`A file of this name is already there: ${name}`, "output_exists");
  return name.endsWith(".001") ? [name] : name;
};

describe("convert, split and join", () => {
  it.each([
    [false, ["convert_archive"], "Nothing written: backup.zip was kept as it was."],
    [true, ["convert_archive", "convert_archive"], "Converted successfully"],
  ])("asks before writing over an existing file (yes: %s)", async (yes, calls, said) => {
    answers.convert_archive = exists("/d/backup.zip");
    const q = answering();
    q.yes = yes;
    await ops.convert_archive_item({ path: "/d/backup.mrvn", name: "backup.mrvn" });
    expect(q.asked).toMatchObject([{ subject: "/d/backup.zip", confirm: "Replace" }]);
    expect(commands()).toEqual(yes ? [...calls, "list_directory"] : calls);
    expect(sent.map((s) => s.args.overwrite)).toEqual(yes ? [false, true, undefined] : [false]);
    expect(message.get().text).toBe(said);
  });

  it("converts without asking when nothing is in the way", async () => {
    const q = answering();
    await ops.convert_archive_item({ path: "/d/photos.tar.gz", name: "photos.tar.gz" });
    expect(sent.find((s) => s.cmd === "convert_archive")?.args).toEqual({
      source: "/d/photos.tar.gz",
      dest: "/d/photos.mrvn",
      password: null,
      overwrite: false,
    });
    expect(q.asked).toEqual([]);
    expect(message.get().text).toBe("Converted successfully");
  });

  it("split asks about an earlier set of volumes", async () => {
    folder.set((f) => ({
      ...f,
      archive: { archivePath: "/d/a.zip", archiveName: "a.zip", innerPath: "", entries: [], totalSize: 0 },
    }));
    answers.split_archive = exists("/d/a.zip.001");
    const q = answering();
    await ops.split_archive_action();
    expect(q.asked).toMatchObject([{ subject: "/d/a.zip.001", text: expect.stringMatching(/whole set/) }]);
    expect(commands()).toEqual(["split_archive"]);
    expect(message.get().text).toBe("Nothing written: a.zip.001 was kept as it was.");
  });

  it("a failure that is not an existing file is told, not asked", async () => {
    answers.convert_archive = () => {
      throw new CommandError("IO error: disk full", "io");
    };
    const q = answering();
    await ops.convert_archive_item({ path: "/d/backup.mrvn", name: "backup.mrvn" });
    expect(q.asked).toEqual([]);
    expect(message.get().text).toBe("Conversion failed: IO error: disk full");
  });

  it("join without a volume chosen says how", async () => {
    answers["plugin:dialog|open"] = () => null;
    await ops.join_volumes_action();
    expect(message.get().text).toBe("Select the first volume part (.001, .z01) to join into a complete archive.");
    expect(commands()).toEqual(["plugin:dialog|open"]);
  });
});

describe("preview_entry", () => {
  const archive = { archivePath: "/d/a.zip", archiveName: "a.zip", innerPath: "", entries: [], totalSize: 0 };
  const row = (name: string) => ({
    name,
    path: `x/${name}`,
    size: 1,
    is_dir: false,
    is_file: true,
    modified: null,
    file_type: "",
    attributes: "A",
  });

  it("never opens a program, however its name is cased", () => {
    folder.set((f) => ({ ...f, archive }));
    ops.preview_entry(row("setup.EXE"));
    expect(commands()).toEqual([]);
    expect(message.get().text).toMatch(/is a program/);
  });

  it("falls back to the extract page on a double click only", async () => {
    folder.set((f) => ({ ...f, archive }));
    answers.preview_archive_entry = fail("no viewer");
    ops.preview_entry(row("a.txt"));
    await new Promise((r) => setTimeout(r, 0));
    expect(message.get()).toEqual({ text: "Preview failed: no viewer", kind: "error" });
    ops.preview_entry(row("a.txt"), true);
    await new Promise((r) => setTimeout(r, 0));
    expect(message.get()).toEqual({ text: "Preview unavailable (no viewer). Opening Extract dialog...", kind: "info" });
  });

  it("asks when the back end finds a program, and opens it only on yes", async () => {
    folder.set((f) => ({ ...f, archive }));
    answers.preview_archive_entry = (args) => {
      if (!args.confirmed) throw "Confirmation required: opening tool would run it as a program";
      return "/tmp/p/tool";
    };
    for (const [yes, calls] of [
      [false, 1],
      [true, 2],
    ] as const) {
      sent = [];
      ops.preview_entry(row("tool"));
      await new Promise((r) => setTimeout(r, 0));
      expect(ops.pending_preview.get()?.row.name).toBe("tool");
      ops.answer_preview(yes);
      await new Promise((r) => setTimeout(r, 0));
      expect(ops.pending_preview.get()).toBeNull();
      expect(sent).toHaveLength(calls);
      expect(sent.at(-1)?.args).toEqual({
        archivePath: "/d/a.zip",
        entryPath: "x/tool",
        password: null,
        ...(yes ? { confirmed: true } : {}),
      });
    }
  });
});

describe("delete_from_archive", () => {
  const zip = { archivePath: "/d/a.zip", archiveName: "a.zip", innerPath: "x", entries: [], totalSize: 0 };

  it("rewrites the archive only after a yes, naming folders with their slash", async () => {
    folder.set((f) => ({ ...f, archive: zip }));
    const entry = { size: 1, modified: null, file_type: "", attributes: "" };
    const rows = [
      { ...entry, name: "tool", path: "x/tool", is_dir: false, is_file: true },
      { ...entry, name: "sub", path: "x/sub", is_dir: true, is_file: false },
    ];
    const q = answering();
    await ops.delete_from_archive(rows);
    expect(q.asked).toMatchObject([{ title: "Delete 2 Items from Archive?", confirm: "Delete" }]);
    expect(q.asked[0].text).toContain("a.zip");
    expect(commands()).toEqual([]);
    q.yes = true;
    answers.delete_archive_entries = () => 2;
    await ops.delete_from_archive(rows);
    expect(sent.find((s) => s.cmd === "delete_archive_entries")?.args).toEqual({
      archivePath: "/d/a.zip",
      entriesToDelete: ["x/tool", "x/sub/"],
    });
  });
});
