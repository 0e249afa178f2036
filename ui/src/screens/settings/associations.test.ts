import { describe, expect, it } from "vitest";
import {
  all_associations,
  checked_count,
  default_associations,
  FILE_ASSOCIATION_ROWS,
  filter_languages,
  linked_extensions,
  merge_associations,
  toggle_association,
} from "./associations";

const LANGS = [
  { code: "en", name: "English", nativeName: "English" },
  { code: "de", name: "German", nativeName: "Deutsch" },
  { code: "pt-BR", name: "Portuguese (Brazil)", nativeName: "Português (Brasil)" },
];

describe("associations", () => {
  it("start with the vault and ZIP checked of 42", () => {
    expect(FILE_ASSOCIATION_ROWS).toHaveLength(42);
    expect(new Set(FILE_ASSOCIATION_ROWS.map(([k]) => k)).size).toBe(42);
    expect(checked_count(default_associations())).toBe(2);
  });

  it.each([
    ["select all", all_associations(true), 42],
    ["clear all", all_associations(false), 0],
  ])("%s", (_, map, n) => {
    expect(Object.keys(map)).toHaveLength(42);
    expect(checked_count(map)).toBe(n);
  });

  it.each([
    ["an answer's keys win, the rest stay", { zip: false, "7z": true }, { mrvn: true, zip: false, "7z": true }],
    ["not an object changes nothing", [true], { mrvn: true, zip: true, "7z": false }],
    ["null changes nothing", null, { mrvn: true, zip: true }],
    ["a value that is not a bool is skipped", { mrvn: "no" }, { mrvn: true }],
  ])("%s", (_, answer, want) => {
    expect(merge_associations(default_associations(), answer)).toMatchObject(want);
  });
});

describe("extensions of one file type", () => {
  it.each([
    ["tbz", ["tbz2"]],
    ["lzh", ["lha"]],
    ["sqfs", ["squashfs"]],
    ["zip", []],
  ])("%s switches with %j", (key, linked) => {
    expect(linked_extensions(key)).toEqual(linked);
    const on = toggle_association(all_associations(false), key);
    expect(Object.keys(on).filter((k) => on[k])).toEqual(expect.arrayContaining([key, ...linked]));
    expect(checked_count(on)).toBe(1 + linked.length);
    expect(checked_count(toggle_association(on, key))).toBe(0);
  });
});

describe("filter_languages", () => {
  it.each([
    ["", ["en", "de", "pt-BR"]],
    ["   ", ["en", "de", "pt-BR"]],
    ["  DEUTSCH ", ["de"]],
    ["br", ["pt-BR"]],
    ["ç", []],
    ["português", ["pt-BR"]],
    ["zz", []],
  ])("%j finds %j", (search, codes) => {
    expect(filter_languages(LANGS, search).map((l) => l.code)).toEqual(codes);
  });
});
