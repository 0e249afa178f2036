// The derived facts every screen prints: one answer for one state.
import { beforeEach, describe, expect, it } from "vitest";
import type { ArchiveMetadata } from "../api/commands";
import type { FolderRow } from "../helpers";
import { archive_health, forget_verdict, health_text, record_verdict, verdicts } from "./archive_status";
import { folder, selection } from "./browser_state";
import { archive_files, place_items, selected_paths, selection_items } from "./selectors";

const entries = [
  { path: "top.txt", size: 3, chunks: 0 },
  { path: "docs/", size: 0, chunks: 0 },
  { path: "docs/a.txt", size: 5, chunks: 0 },
  { path: "docs/b.txt", size: 5, chunks: 0 },
  { path: "img/c.png", size: 7, chunks: 0 },
];

function open(innerPath = "") {
  folder.set({
    currentPath: "/w",
    rows: [],
    loading: false,
    archive: { archivePath: "/w/x.zip", archiveName: "x.zip", innerPath, entries, totalSize: 20 },
  });
}

function file(name: string, size: number): FolderRow {
  const path = `/w/${name}`;
  return { name, path, size, is_dir: false, is_file: true, modified: null, file_type: "", attributes: "" };
}

beforeEach(() => {
  selection.reset();
  verdicts.reset();
});

describe("counts", () => {
  it("counts an archive's files without its folder entries, once per listing", () => {
    expect(archive_files(entries)).toEqual({ count: 4, bytes: 20 });
    expect(archive_files(entries)).toBe(archive_files(entries));
    expect(archive_files([])).toEqual({ count: 0, bytes: 0 });
  });

  it.each([
    // inner folder, selected paths, place items, selected items
    ["", [], { count: 3, bytes: 20 }, { count: 0, bytes: 0 }],
    ["", ["docs", "top.txt"], { count: 3, bytes: 20 }, { count: 2, bytes: 13 }],
    // Paths the place does not show are not part of the selection.
    ["", ["docs", "docs/a.txt", "gone.txt"], { count: 3, bytes: 20 }, { count: 1, bytes: 10 }],
    ["docs", ["docs/a.txt"], { count: 2, bytes: 10 }, { count: 1, bytes: 5 }],
  ])("in the archive at %j with %j selected", (inner, paths, place, picked) => {
    open(inner);
    selection.set({ paths: new Set(paths), anchor: -1 });
    expect(place_items()).toEqual(place);
    expect(selection_items()).toEqual(picked);
    expect(selected_paths()).toHaveLength(picked.count);
  });

  it("leaves the way up out of a folder's items", () => {
    const up = { ...file("..", 0), is_dir: true, is_file: false };
    folder.set({ currentPath: "/w", rows: [up, file("a", 2), file("b", 3)], archive: null, loading: false });
    selection.set({ paths: new Set(["/w/a", "/w/b", "/w/elsewhere"]), anchor: -1 });
    expect(place_items()).toEqual({ count: 2, bytes: 5 });
    expect(selection_items()).toEqual({ count: 2, bytes: 5 });
  });
});

describe("health", () => {
  const PARITY = "parity damaged, data intact; run repair";
  const meta = (is_healthy: boolean | null) => ({ is_healthy }) as ArchiveMetadata;

  it.each([
    [null, undefined, "unverified"],
    [meta(null), undefined, "unverified"],
    [meta(true), undefined, "healthy"],
    [meta(false), undefined, "damaged"],
    // The session's verdict wins over what the metadata could tell.
    [meta(null), { valid: true, repairedChunks: 0, warnings: [] }, "healthy"],
    [meta(true), { valid: false, repairedChunks: 0, warnings: [] }, "damaged"],
    [null, { valid: true, repairedChunks: 2, warnings: [] }, "mended"],
    // Valid with a warning is neither healthy nor damaged; mended damage
    // weighs more than a warning.
    [meta(true), { valid: true, repairedChunks: 0, warnings: [PARITY] }, "warning"],
    [null, { valid: true, repairedChunks: 2, warnings: [PARITY] }, "mended"],
    [null, { valid: false, repairedChunks: 0, warnings: [PARITY] }, "damaged"],
  ])("metadata %j and verdict %j read %s", (m, verdict, health) => {
    if (verdict) record_verdict("/w/x.zip", verdict);
    expect(archive_health("/w/x.zip", m)).toBe(health);
    expect(archive_health("/w/other.zip", m)).toBe(archive_health("/w/other.zip", m));
  });

  it("forgets a verdict once the archive is written again", () => {
    record_verdict("/w/x.zip", { valid: true, repairedChunks: 0, warnings: [] });
    forget_verdict("/w/x.zip");
    expect(archive_health("/w/x.zip", null)).toBe("unverified");
  });

  it("tells a warning in the back end's own words", () => {
    expect(health_text("warning", "a.mrvn", [PARITY, "second"])).toEqual({
      title: "Valid, with a Warning",
      detail: `${PARITY}; second`,
    });
  });

  it.each(["healthy", "damaged"] as const)("speaks of parity for a vault only (%s)", (health) => {
    expect(JSON.stringify(health_text(health, "a.zip"))).not.toMatch(/parity|cryptographic/i);
    expect(JSON.stringify(health_text(health, "a.tar.gz"))).not.toMatch(/parity|cryptographic/i);
    expect(JSON.stringify(health_text(health, "a.mrvn"))).toMatch(/parity|cryptographic/i);
  });
});
