// The window's operations against a stand-in back end that records calls
// and answers from a script.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError, use_transport } from "../bridge";
import type { FolderRow } from "../helpers";
import {
  close_tab,
  cycle_tab,
  duplicates,
  folder,
  load_folder,
  new_tab,
  open_archive_view,
  open_delete_confirmation,
  restore_tabs,
  run_confirmed_delete,
  selection,
  switch_tab,
  tabs,
  view,
} from "./browser";
import { close_dialog, dialog, dialog_of } from "./dialogs";
import { commit_rename, find_duplicates } from "./file_ops";
import { open_item } from "../actions/open";
import { message } from "./messages";

type Handler = (args: Record<string, unknown>) => unknown;
let calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, Handler> = {};

function row(name: string, opts: Partial<FolderRow> = {}): FolderRow {
  return {
    name,
    path: `/data/${name}`,
    size: 1,
    is_dir: false,
    is_file: true,
    modified: null,
    file_type: "",
    attributes: "",
    ...opts,
  };
}

beforeEach(() => {
  localStorage.clear();
  calls = [];
  answers = { list_directory: () => [] };
  use_transport({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const h = answers[cmd];
      if (!h) return null;
      return h(args);
    },
    subscribe: () => {},
  });
  restore_tabs();
  close_dialog();
});

afterEach(() => {
  use_transport(undefined);
  vi.useRealTimers();
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const names = () => calls.map(([c]) => c);

describe("tabs", () => {
  it("restores saved tabs, making ids and labels for the ones without", () => {
    localStorage.setItem(
      "morvane_saved_tabs",
      JSON.stringify([{ path: "/a/b" }, { id: "tab-x", path: "/c", label: "Cee" }]),
    );
    restore_tabs();
    const list = tabs.get().tabs;
    expect(list.map((t) => t.label)).toEqual(["b", "Cee"]);
    expect(list[0].id).toMatch(/^tab-./);
    expect(list[1].id).toBe("tab-x");
    expect(tabs.get().activeId).toBe(list[0].id);
  });

  it("reads an unreadable saved list as none and starts at the last folder", () => {
    localStorage.setItem("morvane_saved_tabs", "{not json");
    localStorage.setItem("morvane_last_dir", "/home/u");
    restore_tabs();
    expect(tabs.get().tabs.map((t) => t.path)).toEqual(["/home/u"]);
  });

  it("closes the active third of three onto the new last, keeps the active one otherwise, never the only one", async () => {
    new_tab("/one");
    new_tab("/two");
    await flush();
    const [a, b, c] = tabs.get().tabs;
    expect(tabs.get().activeId).toBe(c.id);
    close_tab(c.id);
    expect(tabs.get().activeId).toBe(b.id);
    close_tab(a.id);
    expect(tabs.get().tabs.map((t) => t.id)).toEqual([b.id]);
    close_tab(b.id);
    expect(tabs.get().tabs).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem("morvane_saved_tabs")!)).toEqual([{ id: b.id, path: "/one", label: "one" }]);
  });

  it("cycles backwards from the first tab to the last and restores each tab's own filter", async () => {
    new_tab("/one");
    view.set((v) => ({ ...v, filter: "zip" }));
    const [first, second] = tabs.get().tabs;
    switch_tab(first.id);
    expect(view.get().filter).toBe("");
    cycle_tab(-1);
    expect(tabs.get().activeId).toBe(second.id);
    expect(view.get().filter).toBe("zip");
    await flush();
  });

  it("lets an answer for a tab the user left update only that tab", async () => {
    let release!: (rows: FolderRow[]) => void;
    answers.list_directory = (args) =>
      args.path === "/slow" ? new Promise<FolderRow[]>((r) => (release = r)) : [row("fast.txt")];
    new_tab("/slow");
    const slow = tabs.get().activeId;
    new_tab("/fast");
    await flush();
    release([row("slow.txt")]);
    await flush();
    expect(folder.get().rows.map((r) => r.name)).toEqual(["fast.txt"]);
    expect(tabs.get().tabs.find((t) => t.id === slow)?.label).toBe("slow");
  });
});

describe("folder loading", () => {
  it("stores the last folder on success and reports a failure, keeping the rows", async () => {
    answers.list_directory = () => [row("a.txt")];
    await load_folder("/data");
    expect(localStorage.getItem("morvane_last_dir")).toBe("/data");
    answers.list_directory = () => Promise.reject("Access is denied. (os error 5)");
    await load_folder("/secret");
    expect(folder.get().rows.map((r) => r.name)).toEqual(["a.txt"]);
    expect(folder.get().currentPath).toBe("/data");
    expect(message.get()).toEqual({ text: "Failed to load directory: Access is denied. (os error 5)", kind: "error" });
  });

  it("keeps selected only what the folder just listed still holds", async () => {
    answers.list_directory = () => [row("a"), row("b")];
    selection.set({ paths: new Set(["/data/a", "/elsewhere/x"]), anchor: -1 });
    await load_folder("/data");
    expect([...selection.get().paths]).toEqual(["/data/a"]);
  });

  it("shows the archive opened last, whichever listing answers first", async () => {
    let release!: (entries: unknown[]) => void;
    answers.list_archive = (args) =>
      args.archivePath === "/w/a.zip" ? new Promise((r) => (release = r)) : [{ path: "b.txt", size: 1, chunks: 0 }];
    const a = open_archive_view("/w/a.zip", "a.zip");
    await open_archive_view("/w/b.zip", "b.zip");
    release([{ path: "a.txt", size: 1, chunks: 0 }]);
    await a;
    expect(folder.get().archive?.archiveName).toBe("b.zip");
    expect(folder.get().archive?.entries.map((e) => e.path)).toEqual(["b.txt"]);
    expect(folder.get().loading).toBe(false);
  });

  it("lists the profile folder without a path when none is known", async () => {
    await load_folder(undefined);
    expect(calls.at(-1)).toEqual(["list_directory", {}]);
  });
});

describe("deleting", () => {
  const three = [row("a"), row("b"), row("c")];

  it("opens nothing for no rows or in the archive view", () => {
    open_delete_confirmation([], false);
    expect(dialog_of("confirm")).toBeNull();
    folder.set((f) => ({
      ...f,
      archive: { archivePath: "/x.zip", archiveName: "x.zip", innerPath: "", entries: [], totalSize: 0 },
    }));
    open_delete_confirmation(three, false);
    expect(dialog_of("confirm")).toBeNull();
    folder.set((f) => ({ ...f, archive: null }));
  });

  // Deletes the three rows to the trash, which refuses "/data/b" (and, in
  // this double, everything not permanent after it) with `refusal`.
  async function delete_three_refused_at_b(refusal: CommandError) {
    answers.delete_file = (args) => (args.path !== "/data/a" && !args.permanent ? Promise.reject(refusal) : null);
    selection.set({ paths: new Set(["/data/a", "/data/b", "/data/c"]), anchor: -1 });
    open_delete_confirmation(three, false);
    await run_confirmed_delete();
    expect(calls.filter(([c]) => c === "delete_file").map(([, a]) => a)).toEqual([
      { path: "/data/a" },
      { path: "/data/b" },
    ]);
  }

  // The kind decides, never the words: a failure of another kind that
  // happens to say "not supported" is a failure like any other.
  it.each([
    ["Failed to move to trash: Access denied", "io"],
    ["Failed to move to trash: Trashing is not supported", "io"],
    ["Failed to move to trash: Trashing is not supported", null],
  ])("stops at the first failure (%s, kind %s), leaving the dialog, the selection and the rows", async (text, kind) => {
    await delete_three_refused_at_b(new CommandError(text, kind));
    expect(message.get()).toEqual({ text: `Deletion failed: ${text}`, kind: "error" });
    expect(dialog_of("confirm")?.trashRefused).toBeUndefined();
    expect(dialog.get()).toMatchObject({ kind: "confirm", busy: false });
    expect(dialog_of("confirm")?.targets).toHaveLength(3);
    expect(selection.get().paths.size).toBe(3);
    expect(names()).not.toContain("list_directory");
  });

  it("where the trash is unavailable, asks again and deletes only what is left permanently", async () => {
    // Nothing is removed for good without the second confirmation.
    const refusal = "Failed to move to trash: This drive has no trash folder";
    await delete_three_refused_at_b(new CommandError(refusal, "unsupported"));
    expect(dialog.get()).toMatchObject({ kind: "confirm", busy: false, trashRefused: refusal });
    expect(dialog_of("confirm")?.targets.map((t) => t.path)).toEqual(["/data/b", "/data/c"]);
    calls.length = 0;
    await run_confirmed_delete();
    expect(calls.filter(([c]) => c === "delete_file").map(([, a]) => a)).toEqual([
      { path: "/data/b", permanent: true },
      { path: "/data/c", permanent: true },
    ]);
    expect(message.get()).toEqual({ text: "Permanently deleted 2 item(s)", kind: "success" });
    expect(dialog_of("confirm")).toBeNull();
    // A new confirmation starts with the trash again.
    open_delete_confirmation(three, false);
    expect(dialog_of("confirm")?.targets).toHaveLength(3);
    expect(dialog_of("confirm")?.trashRefused).toBeUndefined();
  });

  it("shreds each file with the secure option, then closes, clears the selection and reloads", async () => {
    selection.set({ paths: new Set(["/data/a"]), anchor: -1 });
    open_delete_confirmation([row("a"), row("b")], true);
    await run_confirmed_delete();
    expect(calls.filter(([c]) => c === "delete_file_secure").map(([, a]) => a)).toEqual([
      { path: "/data/a", options: { secure: true } },
      { path: "/data/b", options: { secure: true } },
    ]);
    expect(message.get()).toEqual({ text: "Permanently shredded 2 item(s)", kind: "success" });
    expect(dialog_of("confirm")).toBeNull();
    expect(selection.get().paths.size).toBe(0);
    expect(names().at(-1)).toBe("list_directory");
  });
});

describe("renaming", () => {
  it.each([
    ["  b.txt  ", { oldPath: "/data/a.txt", newPath: "/data/b.txt" }, "Renamed successfully"],
    ["b?.txt", null, "Invalid file name"],
    ["   ", null, "Invalid file name"],
    ['x"y', null, "Invalid file name"],
    ["a.txt", null, ""],
  ])("%j calls %j and says %j", async (name, expected, text) => {
    const { rename } = await import("./browser");
    answers.rename_file = () => null;
    message.set({ text: "", kind: "info" });
    rename.set({ path: "/data/a.txt", name });
    await commit_rename();
    const call = calls.find(([c]) => c === "rename_file");
    expect(call ? call[1] : null).toEqual(expected);
    expect(message.get().text).toBe(text);
    expect(rename.get()).toBeNull();
  });

  it.each([
    ["/data/x\\y/a.txt", "/data/x\\y/b.txt"],
    ["/data/a\\b.txt", "/data/b.txt"],
  ])("renames %j within its own folder", async (path, newPath) => {
    const { rename } = await import("./browser");
    answers.rename_file = () => null;
    calls.length = 0;
    rename.set({ path, name: "b.txt" });
    await commit_rename();
    expect(calls.find(([c]) => c === "rename_file")?.[1]).toEqual({ oldPath: path, newPath });
  });

  it("shows the back end's refusal after its lead", async () => {
    const { rename } = await import("./browser");
    answers.rename_file = () => Promise.reject("Failed to rename: File exists (os error 17)");
    rename.set({ path: "/data/a.txt", name: "b.txt" });
    await commit_rename();
    expect(message.get()).toEqual({
      text: "Rename failed: Failed to rename: File exists (os error 17)",
      kind: "error",
    });
  });
});

describe("opening rows", () => {
  it.each([
    ["a folder lists it", row("docs", { is_dir: true, is_file: false }), "zip", ["list_directory"]],
    ["an archive name lists the archive", row("x.7z"), "7z", ["list_archive"]],
    [
      "other content is sniffed, and opened as the archive it is",
      row("data.bin"),
      "zip",
      ["detect_archive_format", "list_archive"],
    ],
    ["unknown content does nothing", row("notes.bin"), "unknown", ["detect_archive_format"]],
  ])("%s", async (_what, r, format, expected) => {
    answers.detect_archive_format = () => format;
    answers.list_archive = () => [];
    message.set({ text: "", kind: "info" });
    await open_item(r);
    expect(names()).toEqual(expected);
    expect(message.get().text).toBe("");
  });
});

describe("duplicate search", () => {
  it("says so when nothing is found and reports failures", async () => {
    folder.set((f) => ({ ...f, currentPath: "/data" }));
    answers.find_duplicate_files = () => ({ groups: [], unreadable: [] });
    await find_duplicates();
    expect(calls.at(-1)).toEqual(["find_duplicate_files", { paths: ["/data"] }]);
    expect(message.get()).toEqual({ text: "No duplicate files found", kind: "success" });
    answers.find_duplicate_files = () => Promise.reject("boom");
    await find_duplicates();
    expect(message.get()).toEqual({ text: "Duplicate search failed: boom", kind: "error" });
    expect(duplicates.get()).toMatchObject({ error: "boom", searching: false, shown: true });
  });

  // The search answers when `finish` is called; the window is open before.
  function held(answer: unknown): () => void {
    let finish = () => {};
    answers.find_duplicate_files = () => new Promise((done) => (finish = () => done(answer)));
    return () => finish();
  }
  const group = { hash: "ab", size: 4, files: ["/data/a", "/data/b"] };

  it.each([
    ["groups found open it again", { groups: [group], unreadable: [] }, true],
    ["nothing found leaves it closed", { groups: [], unreadable: [] }, false],
  ])("a window closed while the search runs: %s", async (_what, answer, reopened) => {
    folder.set((f) => ({ ...f, currentPath: "/data" }));
    const finish = held(answer);
    const searched = find_duplicates();
    expect(duplicates.get()).toMatchObject({ searching: true, shown: true, folder: "/data", groups: null });
    duplicates.set((d) => ({ ...d, shown: false }));
    finish();
    await searched;
    expect(duplicates.get()).toMatchObject({ searching: false, shown: reopened });
  });

  it("an earlier search's answer does not replace a later one", async () => {
    folder.set((f) => ({ ...f, currentPath: "/data" }));
    const first = held({ groups: [group], unreadable: [] });
    const earlier = find_duplicates();
    answers.find_duplicate_files = () => ({ groups: [], unreadable: [] });
    await find_duplicates();
    first();
    await earlier;
    expect(duplicates.get()).toMatchObject({ groups: [], searching: false });
  });
});
