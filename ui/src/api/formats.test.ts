import { describe, expect, it } from "vitest";
import { name_serves, named_of, row_of_kind } from "./formats";

describe("named_of", () => {
  it.each([
    // the longest ending wins, in any case
    ["/a/b.TAR.GZ", "tar.gz", "tar.gz"],
    ["/a/b.gz", "gz", "gz"],
    ["/a/b.tgz", "tgz", "tar.gz"],
    ["/a/b.zip.001", "001", "split001"],
    ["/a/b.jar", "jar", "zip"],
    ["/a/b.txt", null, null],
    ["/a/bzip", null, null],
  ])("%s", (path, name, kind) => {
    const hit = named_of(path);
    expect(hit?.name.name ?? null).toBe(name);
    expect(hit?.row.kind ?? null).toBe(kind);
  });
});

describe("name_serves", () => {
  // Only a ZIP archive so named is edited in place; the formats that are
  // ZIP files under another name are not offered it.
  it.each([
    ["/a/b.ZIP", "edited", true],
    ["/a/b.jar", "edited", false],
    ["/a/b.7z", "edited", false],
    ["/a/b.tgz", "subtitled", true],
    ["/a/b.tar.bz2", "subtitled", false],
  ] as const)("%s %s", (path, use, want) => expect(name_serves(path, use)).toBe(want));
});

describe("row_of_kind", () => {
  it("finds a kind with or without its dot, and nothing for a name that is no kind", () => {
    expect(row_of_kind(".tar.gz")?.kind).toBe("tar.gz");
    expect(row_of_kind("7z")?.kind).toBe("7z");
    expect(row_of_kind(".tgz")).toBeNull();
  });
});
