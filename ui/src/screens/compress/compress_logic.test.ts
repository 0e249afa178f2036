import { describe, expect, it } from "vitest";
import {
  compression_options,
  default_output_name,
  format_method,
  format_of,
  FORMAT_SUFFIXES,
  is_password_capable,
  UNWRITABLE_FORMATS,
  submit_problem,
  switch_format,
  type CompressFields,
} from "./compress_logic";

describe("format_of", () => {
  it.each([
    ["C:\\x\\a.MRVN", ".mrvn"],
    ["/x/a.tar.gz", ".tar.gz"],
    ["/x/a.TAR.ZST", ".tar.zst"],
    ["/x/a.gz", ".gz"],
    ["/x/a.rar", ".rar"],
    ["backup", ".mrvn"],
    ["backup.data", ".mrvn"],
    // short tar names are the tar streams the writer makes of them
    ["/x/a.tgz", ".tar.gz"],
    ["/x/a.tbz", ".tar.bz2"],
    ["/x/a.tzst", ".tar.zst"],
    // a name that is its ending alone is a hidden file, which the writer
    // makes a vault of
    ["/x/.gz", ".mrvn"],
    ["C:\\x\\.tgz", ".mrvn"],
    ["/x/.tar.gz", ".mrvn"],
    ["a.zip/b", ".mrvn"],
  ])("%s is %s", (name, want) => expect(format_of(name)).toBe(want));
});

describe("is_password_capable", () => {
  it.each([
    [".mrvn", true],
    [".zip", true],
    [".7z", false],
    [".tar.gz", false],
    [".rar", false],
  ])("%s: %s", (format, want) => expect(is_password_capable(format)).toBe(want));
});

describe("format_method", () => {
  it("names one method for every foreign format written, and none where a choice or nothing is written", () => {
    for (const format of FORMAT_SUFFIXES) {
      const none = format === ".mrvn" || UNWRITABLE_FORMATS.includes(format);
      expect(format_method(format) === null, format).toBe(none);
    }
  });

  it.each([
    [".zip", /^Deflate, level 9/],
    [".7z", /^LZMA2, level 6/],
    [".tar", /^No compression$/],
    [".tgz", /^gzip \(Deflate\), level 6$/],
    [".txz", /^xz \(LZMA2\), preset 6$/],
    [".tar.zst", /^Zstandard, level 6$/],
  ])("%s is written with %s", (name, want) => expect(format_method(format_of(`/a/b${name}`))).toMatch(want));
});

describe("default_output_name", () => {
  it.each([
    [["C:\\Data\\report.pdf"], "", ".mrvn", "C:\\Data\\report.mrvn"],
    [["C:\\Data\\Photos"], "", ".mrvn", "C:\\Data\\Photos.mrvn"],
    [["C:\\Data\\logs.tar.gz"], "", ".mrvn", "C:\\Data\\logs.mrvn"],
    [["C:\\Data\\a.b.zip"], "", ".mrvn", "C:\\Data\\a.mrvn"],
    [["C:\\x.txt"], "", ".mrvn", "C:\\x.mrvn"],
    [["/home/u/src", "/home/u/b"], "/home/u", ".zip", "/home/u/src.zip"],
    [["notes.txt"], "/work", ".7z", "/work/notes.7z"],
    [["notes.txt"], "", ".7z", "notes.7z"],
    [[], "/work", ".mrvn", "/work/archive.mrvn"],
    [[], "", ".mrvn", "archive.mrvn"],
    [[".bashrc"], "/h", ".mrvn", "/h/.bashrc.mrvn"],
  ])("%j in %s with %s", (paths, dir, ext, want) => expect(default_output_name(paths, dir, ext)).toBe(want));
});

describe("switch_format", () => {
  it.each([
    ["/a/b.mrvn", ".zip", "/a/b.zip"],
    ["/a/b.tar.gz", ".7z", "/a/b.7z"],
    ["/a/notes.txt", ".zip", "/a/notes.txt.zip"],
    ["/a/b.ZIP", ".tar.br", "/a/b.tar.br"],
    ["  ", ".zip", "/work/src.zip"],
    [".mrvn", ".zip", "/work/src.zip"],
  ])("%s to %s gives %s", (output, ext, want) => expect(switch_format(output, ext, ["/work/src"], "/w")).toBe(want));
});

const base: CompressFields = {
  output: "/a/b.mrvn",
  tile: "balanced",
  split: "none",
  gitignore: false,
  eccOn: true,
  eccLevel: "low",
  protect: false,
  password: "",
};

describe("compression_options", () => {
  it.each<[string, Partial<CompressFields>, Record<string, unknown>]>([
    [
      "defaults",
      {},
      {
        codec: "zstd",
        level: "balanced",
        dedup: true,
        password: null,
        ecc_level: "low",
        split_size: null,
        respect_gitignore: false,
      },
    ],
    ["fast tile", { tile: "fast" }, { codec: "lz4", level: "fast" }],
    ["ultra tile", { tile: "max" }, { codec: "lzma2", level: "maximum" }],
    ["discord parts", { split: "discord" }, { split_size: 25165824 }],
    ["email parts", { split: "email" }, { split_size: 20971520 }],
    ["fat32 parts", { split: "fat32" }, { split_size: 4194304000 }],
    ["parity only for the vault", { output: "/a/b.zip" }, { ecc_level: null }],
    ["parity off", { eccOn: false }, { ecc_level: null }],
    ["high parity", { eccLevel: "high" }, { ecc_level: "high" }],
    ["no parity for a short tar name", { output: "/a/b.tgz" }, { ecc_level: null }],
    ["password as typed", { protect: true, password: " pw " }, { password: " pw " }],
    ["blank password is none", { protect: true, password: "   " }, { password: null }],
    [
      "password kept for a hand-typed 7z name",
      { output: "/a/b.7z", protect: true, password: "pw" },
      { password: "pw" },
    ],
    ["gitignore", { gitignore: true }, { respect_gitignore: true }],
  ])("%s", (_, change, want) => {
    expect(compression_options({ ...base, ...change })).toMatchObject(want);
  });
});

describe("submit_problem", () => {
  it.each<[string, Partial<CompressFields>, string[], boolean, string | null]>([
    ["fine", {}, ["/a"], false, null],
    ["blank output", { output: "  " }, ["/a"], false, "Specify an output file path"],
    ["no items", {}, [], false, "Please select or choose at least one file or folder to compress."],
    [
      "vault without password",
      { protect: true, password: " " },
      ["/a"],
      true,
      "Please specify a master password to seal your Morvane Vault.",
    ],
    [
      "vault with protection off",
      { protect: false, password: "x" },
      ["/a"],
      true,
      "Please specify a master password to seal your Morvane Vault.",
    ],
    ["vault sealed", { protect: true, password: "x" }, ["/a"], true, null],
    [
      "rar cannot be written",
      { output: "/a/b.rar" },
      ["/a"],
      false,
      "RAR archives can be read but not created: choose .mrvn, .zip or .7z.",
    ],
  ])("%s", (_, change, items, vault, want) => {
    expect(submit_problem({ ...base, ...change }, items, vault)).toBe(want);
  });
});
