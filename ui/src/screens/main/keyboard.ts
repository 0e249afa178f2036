// The main window's keys: the fixed Escape order and the shortcuts that act
// outside text fields while no dialog is open. Decisions only; the window
// carries them out.
import type { DialogState } from "../../state/dialogs";

export type EscapeStep =
  | "none"
  | "close-confirm"
  | "close-verify"
  | "close-compress"
  | "close-sfx"
  | "close-settings"
  | "close-benchmark"
  | "close-about"
  | "cancel-rename"
  | "clear-filter"
  | "close-archive"
  | "clear-selection";

export interface EscapeContext {
  dialogs: DialogState;
  renaming: boolean;
  filter: string;
  inArchive: boolean;
}

export function escape_step({ dialogs: d, renaming, filter, inArchive }: EscapeContext): EscapeStep {
  if (d.confirm.isOpen) return d.confirm.busy ? "none" : "close-confirm";
  if (d.verify?.isOpen) return "close-verify";
  if (d.compress) return "close-compress";
  if (d.sfx) return "close-sfx";
  if (d.settings) return "close-settings";
  if (d.benchmark) return "close-benchmark";
  if (d.about) return "close-about";
  // The checksums dialog closes itself.
  if (d.checksums) return "none";
  if (renaming) return "cancel-rename";
  if (filter !== "") return "clear-filter";
  if (inArchive) return "close-archive";
  return "clear-selection";
}

export type KeyAction =
  | { kind: "new-tab" }
  | { kind: "close-tab" }
  | { kind: "cycle-tab"; step: number }
  | { kind: "switch-tab"; index: number }
  | { kind: "go-up" }
  | { kind: "select-all" }
  | { kind: "compress" }
  | { kind: "open" }
  | { kind: "refresh" }
  | { kind: "open-selected" }
  | { kind: "rename" }
  | { kind: "delete"; secure: boolean };

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export interface KeyContext {
  tabCount: number;
  selectionCount: number;
  inArchive: boolean;
}

// The action a key press asks for, or null when the key is left alone.
export function key_action(e: KeyInput, ctx: KeyContext): KeyAction | null {
  const ctrl = Boolean(e.ctrlKey || e.metaKey);
  if (ctrl) {
    if (e.key === "t" || e.key === "T") return { kind: "new-tab" };
    if (e.key === "w" || e.key === "W") return { kind: "close-tab" };
    if (e.key === "Tab") return { kind: "cycle-tab", step: e.shiftKey ? -1 : 1 };
    if (/^[1-9]$/.test(e.key)) {
      const index = Number(e.key) - 1;
      return index < ctx.tabCount ? { kind: "switch-tab", index } : null;
    }
    // Lower-case only: Ctrl+Shift+A and the like are not these keys.
    if (e.key === "a") return { kind: "select-all" };
    if (e.key === "n") return { kind: "compress" };
    if (e.key === "o") return { kind: "open" };
    return null;
  }
  if (e.altKey && e.key === "ArrowUp") return { kind: "go-up" };
  if (e.key === "F5") return { kind: "refresh" };
  if (e.key === "Enter" && ctx.selectionCount > 0) return { kind: "open-selected" };
  if (e.key === "F2" && !ctx.inArchive && ctx.selectionCount === 1) return { kind: "rename" };
  if (e.key === "Delete" && !ctx.inArchive && ctx.selectionCount > 0)
    return { kind: "delete", secure: e.shiftKey === true };
  return null;
}

// Keys typed into these stay theirs.
const OWN_KEYS = "input, textarea, select, button, a, [role='button'], [role='listbox'], [contenteditable='true']";

export function in_own_keys_element(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(OWN_KEYS) !== null;
}
