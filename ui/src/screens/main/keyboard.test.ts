import { describe, expect, it } from "vitest";
import { NO_DIALOGS, type DialogState } from "../../state/dialogs";
import { escape_step, key_action, type EscapeStep, type KeyInput } from "./keyboard";

const closed = NO_DIALOGS;
const verify = {
  isOpen: true,
  archivePath: "/a.zip",
  archiveName: "a.zip",
  valid: true,
  entries: 1,
  totalSize: 1,
  error: null,
};
const confirm = (busy: boolean) => ({ isOpen: true, isSecure: false, targets: [], busy });
const compress = { selectedFiles: [], currentDir: "", vaultMode: false };

describe("Escape", () => {
  // Everything open at once: each row closes the first and leaves the rest.
  const all: DialogState = {
    confirm: confirm(false),
    verify,
    compress,
    sfx: { selectedFiles: [], currentDir: "" },
    settings: true,
    benchmark: true,
    about: true,
    checksums: "/f",
  };
  it.each<[string, Partial<DialogState>, boolean, string, boolean, EscapeStep]>([
    ["a deletion under way", { ...all, confirm: confirm(true) }, true, "x", true, "none"],
    ["the confirmation first", all, true, "x", true, "close-confirm"],
    ["then verification", { ...all, confirm: closed.confirm }, true, "x", true, "close-verify"],
    ["then compress", { ...all, confirm: closed.confirm, verify: null }, true, "x", true, "close-compress"],
    ["then the self-extractor", { ...closed, sfx: all.sfx, settings: true }, true, "x", true, "close-sfx"],
    ["then settings", { ...closed, settings: true, benchmark: true, about: true }, true, "", false, "close-settings"],
    ["then the benchmark", { ...closed, benchmark: true, about: true }, false, "", false, "close-benchmark"],
    ["then about", { ...closed, about: true, checksums: "/f" }, false, "", false, "close-about"],
    ["checksums closes itself, keeping filter and selection", { checksums: "/f" }, true, "x", true, "none"],
    ["the rename line", {}, true, "x", true, "cancel-rename"],
    ["a filter", {}, false, "x", true, "clear-filter"],
    ["the archive view", {}, false, "", true, "close-archive"],
    ["otherwise the selection", {}, false, "", false, "clear-selection"],
  ])("%s", (_what, open, renaming, filter, inArchive, step) => {
    expect(escape_step({ dialogs: { ...closed, ...open }, renaming, filter, inArchive })).toBe(step);
  });
});

describe("shortcuts", () => {
  const ctx = { tabCount: 3, selectionCount: 2, inArchive: false };
  it.each<[KeyInput, Partial<typeof ctx>, string | null]>([
    [{ key: "t", ctrlKey: true }, {}, "new-tab"],
    [{ key: "T", metaKey: true }, {}, "new-tab"],
    [{ key: "W", ctrlKey: true }, {}, "close-tab"],
    [{ key: "Tab", ctrlKey: true }, {}, "cycle-tab 1"],
    [{ key: "Tab", ctrlKey: true, shiftKey: true }, {}, "cycle-tab -1"],
    [{ key: "3", ctrlKey: true }, {}, "switch-tab 2"],
    [{ key: "5", ctrlKey: true }, {}, null],
    [{ key: "a", ctrlKey: true }, {}, "select-all"],
    [{ key: "A", ctrlKey: true, shiftKey: true }, {}, null],
    [{ key: "N", ctrlKey: true }, {}, null],
    [{ key: "n", ctrlKey: true }, {}, "compress"],
    [{ key: "o", metaKey: true }, {}, "open"],
    [{ key: "e", ctrlKey: true }, {}, null],
    [{ key: "ArrowUp", altKey: true }, {}, "go-up"],
    [{ key: "ArrowUp" }, {}, null],
    [{ key: "F5" }, {}, "refresh"],
    [{ key: "Enter" }, {}, "open-selected"],
    [{ key: "Enter" }, { selectionCount: 0 }, null],
    [{ key: "F2" }, {}, null],
    [{ key: "F2" }, { selectionCount: 1 }, "rename"],
    [{ key: "F2" }, { selectionCount: 1, inArchive: true }, null],
    [{ key: "Delete" }, {}, "delete false"],
    [{ key: "Delete", shiftKey: true }, {}, "delete true"],
    [{ key: "Delete" }, { inArchive: true }, null],
    [{ key: "Delete" }, { selectionCount: 0 }, null],
  ])("%j with %j gives %s", (e, over, expected) => {
    const a = key_action(e, { ...ctx, ...over });
    const text =
      a === null
        ? null
        : [
            a.kind,
            "step" in a ? a.step : undefined,
            "index" in a ? a.index : undefined,
            "secure" in a ? a.secure : undefined,
          ]
            .filter((x) => x !== undefined)
            .join(" ");
    expect(text).toBe(expected);
  });
});
