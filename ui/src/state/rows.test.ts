import { describe, expect, it } from "vitest";
import type { FolderRow } from "../helpers";
import {
  click_selection,
  filter_rows,
  list_key,
  next_sort,
  sort_rows,
  type_ahead,
  type ListKeyInput,
  type SortDir,
  type SortKey,
} from "./rows";

function row(name: string, size = 0, opts: Partial<FolderRow> = {}): FolderRow {
  const is_dir = opts.is_dir ?? false;
  return {
    name,
    path: `/d/${name}`,
    size,
    is_dir,
    is_file: !is_dir,
    modified: null,
    file_type: "",
    attributes: "",
    ...opts,
  };
}
const dir = (name: string, size = 0, opts: Partial<FolderRow> = {}) => row(name, size, { ...opts, is_dir: true });
const names = (rows: FolderRow[]) => rows.map((r) => r.name);

describe("sorting", () => {
  const rows = [
    row("b.txt", 30, { modified: 5 }),
    dir("zeta", 7),
    row("a.txt", 10, { modified: 5 }),
    dir("alpha", 9),
    row("c.zip", 20, { modified: null }),
    row("d.txt", 10, { modified: 9 }),
  ];
  it.each<[SortKey, SortDir, string[]]>([
    ["name", "asc", ["alpha", "zeta", "a.txt", "b.txt", "c.zip", "d.txt"]],
    ["name", "desc", ["zeta", "alpha", "d.txt", "c.zip", "b.txt", "a.txt"]],
    // Folders stay first and are ordered by size too; equal sizes keep
    // the listing's order.
    ["size", "desc", ["alpha", "zeta", "b.txt", "c.zip", "a.txt", "d.txt"]],
    ["size", "asc", ["zeta", "alpha", "a.txt", "d.txt", "c.zip", "b.txt"]],
    // Equal types fall back to the name, ascending, whatever the direction.
    ["type", "desc", ["alpha", "zeta", "c.zip", "a.txt", "b.txt", "d.txt"]],
    ["type", "asc", ["alpha", "zeta", "a.txt", "b.txt", "d.txt", "c.zip"]],
    // No time counts as 0; equal times by name ascending.
    ["modified", "desc", ["alpha", "zeta", "d.txt", "a.txt", "b.txt", "c.zip"]],
    ["modified", "asc", ["alpha", "zeta", "c.zip", "a.txt", "b.txt", "d.txt"]],
  ])("by %s %s", (key, dir, expected) => {
    expect(names(sort_rows(rows, key, dir))).toEqual(expected);
    expect(names(rows)[0]).toBe("b.txt"); // the source is left as it was
  });

  it.each<[SortKey, SortDir, SortKey, SortKey, SortDir]>([
    ["name", "asc", "name", "name", "desc"],
    ["name", "desc", "name", "name", "asc"],
    ["name", "asc", "size", "size", "desc"],
    ["size", "desc", "name", "name", "asc"],
    ["name", "asc", "modified", "modified", "desc"],
    ["size", "asc", "type", "type", "desc"],
  ])("a click on %s %s then %s gives %s %s", (key, dir, clicked, nextKey, nextDir) => {
    expect(next_sort({ key, dir }, clicked)).toEqual({ key: nextKey, dir: nextDir });
  });
});

describe("filtering", () => {
  const rows = ["backup.zip", "a.MRVN", "b.zip", "notes.txt", "x.7z.txt"].map((n) => row(n));
  it.each([
    ["", ["backup.zip", "a.MRVN", "b.zip", "notes.txt", "x.7z.txt"]],
    ["ZIP", ["backup.zip", "b.zip"]],
    [".mrvn|.zip", ["a.MRVN", "backup.zip", "b.zip"].sort()],
    [".rar|.cab", []],
    ["|", ["backup.zip", "a.MRVN", "b.zip", "notes.txt", "x.7z.txt"]],
    [".mrvn|.zip|.7z|.rar|.tar", ["a.MRVN", "backup.zip", "b.zip", "x.7z.txt"].sort()],
  ])("%j keeps %j", (filter, expected) => {
    expect(names(filter_rows(rows, filter)).sort()).toEqual([...expected].sort());
  });
});

describe("click selection", () => {
  const shown = [dir(".."), ...["r1", "r2", "r3", "r4", "r5", "r6", "r7"].map((n) => row(n))];
  const paths = (s: { paths: Set<string> }) => [...s.paths].map((p) => p.slice(3)).sort();

  it("a plain click selects the row alone and moves the anchor", () => {
    const s = click_selection(new Set(["/d/r5"]), -1, shown, 2, {});
    expect(paths(s)).toEqual(["r2"]);
    expect(s.anchor).toBe(2);
  });

  it("shift without an anchor selects only the row", () => {
    expect(paths(click_selection(new Set(), -1, shown, 4, { shift: true }))).toEqual(["r4"]);
  });

  it("shift adds the range from the anchor, either way, keeping earlier picks", () => {
    expect(paths(click_selection(new Set(["/d/r7"]), 2, shown, 6, { shift: true }))).toEqual([
      "r2",
      "r3",
      "r4",
      "r5",
      "r6",
      "r7",
    ]);
    expect(paths(click_selection(new Set(), 3, shown, 1, { shift: true }))).toEqual(["r1", "r2", "r3"]);
  });

  it("ctrl toggles the row; .. is never selected", () => {
    const on = click_selection(new Set(["/d/r1"]), 1, shown, 3, { ctrl: true });
    expect(paths(on)).toEqual(["r1", "r3"]);
    expect(paths(click_selection(on.paths, 3, shown, 3, { ctrl: true }))).toEqual(["r1"]);
    const up = click_selection(new Set(["/d/r1"]), 1, shown, 0, {});
    expect(paths(up)).toEqual(["r1"]);
    expect(up.anchor).toBe(1);
  });
});

describe("the list's keys", () => {
  // ".." first, as the folder view shows it; 0..7.
  const shown = [
    dir(".."),
    dir("docs"),
    dir("img"),
    row("a.txt"),
    row("b.txt"),
    row("c.txt"),
    row("d.txt"),
    row("e.txt"),
  ];
  const at = (cursor: number, picked: string[] = [], anchor = cursor) => ({
    paths: new Set(picked.map((n) => `/d/${n}`)),
    anchor,
    cursor,
  });
  const picked = (paths: Set<string>) => [...paths].map((p) => p.slice(3)).sort();

  it.each<[string, ListKeyInput, ReturnType<typeof at>, number, string[], number, number]>([
    ["Down selects the next row alone", { key: "ArrowDown" }, at(3, ["a.txt", "c.txt"]), 1, ["b.txt"], 4, 4],
    ["Up from nowhere starts at the top", { key: "ArrowUp" }, at(-1), 1, [], 0, 0],
    ["Down stops at the end", { key: "ArrowDown" }, at(7, ["e.txt"]), 1, ["e.txt"], 7, 7],
    ["Up onto .. selects nothing", { key: "ArrowUp" }, at(1, ["docs"]), 1, [], 0, 0],
    ["Home", { key: "Home" }, at(5), 1, [], 0, 0],
    ["End", { key: "End" }, at(2), 1, ["e.txt"], 7, 7],
    ["PageDown moves a page, kept inside", { key: "PageDown" }, at(2), 3, ["c.txt"], 5, 5],
    ["PageUp", { key: "PageUp" }, at(6), 4, ["img"], 2, 2],
    [
      "Shift+Down selects from the anchor",
      { key: "ArrowDown", shift: true },
      at(4, ["a.txt", "b.txt"], 3),
      1,
      ["a.txt", "b.txt", "c.txt"],
      3,
      5,
    ],
    [
      "Shift+Up past the anchor turns round, .. left out",
      { key: "Home", shift: true },
      at(2, [], 2),
      1,
      ["docs", "img"],
      2,
      0,
    ],
    [
      "Shift without an anchor starts at the cursor",
      { key: "End", shift: true },
      at(5, [], -1),
      1,
      ["c.txt", "d.txt", "e.txt"],
      5,
      7,
    ],
    ["Ctrl+Down moves without selecting", { key: "ArrowDown", ctrl: true }, at(3, ["a.txt"]), 1, ["a.txt"], 3, 4],
    ["Ctrl+Space picks the row", { key: " ", ctrl: true }, at(5, ["a.txt"], 3), 1, ["a.txt", "c.txt"], 5, 5],
    ["Ctrl+Space drops a picked row", { key: " ", ctrl: true }, at(3, ["a.txt", "c.txt"]), 1, ["c.txt"], 3, 3],
    ["Ctrl+Space never picks ..", { key: " ", ctrl: true }, at(0, ["a.txt"]), 1, ["a.txt"], 0, 0],
    ["Space selects the row alone", { key: " " }, at(4, ["a.txt"]), 1, ["b.txt"], 4, 4],
    [
      "Shift+Space selects from the anchor",
      { key: " ", shift: true },
      at(5, [], 3),
      1,
      ["a.txt", "b.txt", "c.txt"],
      3,
      5,
    ],
  ])("%s", (_what, key, from, page, selected, anchor, cursor) => {
    const next = list_key(key, shown, from, page);
    expect(next && { selected: picked(next.paths), anchor: next.anchor, cursor: next.cursor }).toEqual({
      selected,
      anchor,
      cursor,
    });
  });

  it("cards move by one sideways and by a line up and down", () => {
    expect(list_key({ key: "ArrowRight" }, shown, at(3), 1, 3)?.cursor).toBe(4);
    expect(list_key({ key: "ArrowDown" }, shown, at(3), 1, 3)?.cursor).toBe(6);
    expect(list_key({ key: "ArrowUp" }, shown, at(1), 1, 3)?.cursor).toBe(0);
    // The details table has no sideways moves.
    expect(list_key({ key: "ArrowRight" }, shown, at(3), 1, 1)).toBeNull();
  });

  it("leaves other keys, Space without a cursor and an empty list alone", () => {
    expect(list_key({ key: "Enter" }, shown, at(3), 1)).toBeNull();
    expect(list_key({ key: "x" }, shown, at(3), 1)).toBeNull();
    expect(list_key({ key: " " }, shown, at(-1), 1)).toBeNull();
    expect(list_key({ key: "ArrowDown" }, [], at(-1), 1)).toBeNull();
  });

  it.each<[string, number, string, string | null]>([
    ["the first name with the letters", 0, "c", "c.txt"],
    ["any case", 0, "IM", "img"],
    ["from the cursor on, round the end", 6, "a", "a.txt"],
    ["the cursor's own row while more is typed", 3, "a.", "a.txt"],
    ["nothing when no name starts so", 0, "zz", null],
  ])("type-ahead finds %s", (_what, from, text, name) => {
    const i = type_ahead(shown, from, text);
    expect(i < 0 ? null : shown[i].name).toBe(name);
  });
});
