import { describe, expect, it } from "vitest";
import type { FolderRow } from "../helpers";
import { click_selection, filter_rows, next_sort, sort_rows, type SortDir, type SortKey } from "./rows";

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
