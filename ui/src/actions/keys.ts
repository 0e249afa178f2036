// The one key manager of the interface. Screens declare their actions once
// (label, keys, enabled, perform) and put them in a layer while they are
// shown; a single window listener finds the action a key press names.
// Widgets keep the keys that move inside them (the list's arrows, a menu's
// arrows, a dialog's Tab): those never name an action.
import { useEffect, useRef, type RefObject } from "react";

export interface KeyBinding {
  // KeyboardEvent.key, a letter in lower case.
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

// Where a key is taken from: "anywhere"; outside fields that edit text
// ("text"); outside every control that has keys of its own ("controls"), so
// Enter on a button presses the button. Or a test of the event's target.
export type KeyPlace = "anywhere" | "text" | "controls" | ((target: EventTarget | null) => boolean);

export interface Action {
  id: string;
  // The text of menus (they stay English; the ribbon's tools show their own
  // translated names).
  label: string;
  // The first is the one shown beside the label.
  keys?: KeyBinding[];
  // Where the keys are taken; by default outside text fields for keys with
  // Ctrl or Alt and function keys, outside controls for the others.
  place?: KeyPlace;
  // Keeps the browser's own handling of the key as well.
  keepDefault?: boolean;
  // Actions that share a key name one group: the group's enabled tests
  // exclude each other, so at most one of them answers.
  keyGroup?: string;
  enabled?: () => boolean;
  perform: () => void;
}

export interface KeyInput {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

const KEY_NAMES: Record<string, string> = {
  Escape: "Esc",
  Delete: "Del",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  " ": "Space",
  ContextMenu: "Menu",
};

export function binding_text(b: KeyBinding): string {
  const parts: string[] = [];
  if (b.ctrl) parts.push("Ctrl");
  if (b.alt) parts.push("Alt");
  if (b.shift) parts.push("Shift");
  const name = KEY_NAMES[b.key] ?? (b.key.length === 1 ? b.key.toUpperCase() : b.key);
  parts.push(name);
  return parts.join("+");
}

// The text shown beside an action's label: its first key, if any.
export function shortcut_text(action: Pick<Action, "keys">): string | undefined {
  const first = action.keys?.[0];
  return first ? binding_text(first) : undefined;
}

// A tooltip that ends with the action's key, if it has one: every tip that
// names a key is made here, so it names the key that runs the action.
export function with_shortcut(description: string, action: Pick<Action, "keys"> | undefined): string {
  const key = action && shortcut_text(action);
  return key ? `${description} (${key})` : description;
}

// The key a press names: letters in lower case (Caps Lock or Shift do not
// change the letter), and on layouts without Latin letters the key's place
// on the board, so Ctrl+T still opens a tab on a Cyrillic layout.
export function pressed_key(e: KeyInput): string {
  if (e.key.length === 1) {
    if (/^[\x20-\x7e]$/.test(e.key)) return e.key.toLowerCase();
    const code = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code ?? "");
    if (code) return (code[1] ?? code[2]).toLowerCase();
  }
  return e.key;
}

export function matches(e: KeyInput, b: KeyBinding): boolean {
  return (
    pressed_key(e) === b.key &&
    Boolean(e.ctrlKey || e.metaKey) === Boolean(b.ctrl) &&
    Boolean(e.shiftKey) === Boolean(b.shift) &&
    Boolean(e.altKey) === Boolean(b.alt)
  );
}

const TEXT_FIELDS = "textarea, select, [contenteditable=''], [contenteditable='true']";
const NOT_TEXT_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"]);
// Controls that answer keys of their own.
const CONTROLS =
  "input, textarea, select, button, a[href], [role='button'], [role='menu'], [role='menuitem'], [role='tab'], [role='listbox'], [contenteditable=''], [contenteditable='true']";

export function in_text_field(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(target.type);
  return target.closest(TEXT_FIELDS) !== null;
}

export function in_control(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(CONTROLS) !== null;
}

function default_place(b: KeyBinding): KeyPlace {
  return b.ctrl || b.alt || /^F\d+$/.test(b.key) ? "text" : "controls";
}

export function taken_at(place: KeyPlace, target: EventTarget | null): boolean {
  if (typeof place === "function") return place(target);
  if (place === "anywhere") return true;
  if (place === "text") return !in_text_field(target);
  return !in_control(target);
}

// A set of actions shown together: the main window, a dialog, a menu.
// Higher levels are asked first; an exclusive layer silences those below
// it. A layer with a root takes keys under an open modal dialog only when
// its root is inside that dialog; one without a root only when the press
// starts outside every modal dialog (the focus was dropped on the page).
export interface KeyLayer {
  actions: readonly Action[];
  level: number;
  exclusive?: boolean;
  root?: RefObject<Element | null>;
  // While false the layer is left out.
  active?: () => boolean;
}

export const LEVEL = { app: 0, window: 1, page: 2, dialog: 3, menu: 4 } as const;

export interface Found {
  action: Action;
  layer: KeyLayer;
}

// The action a press names among `layers`, and its layer, or null. Pure
// but for finding the open modal dialog, so the table can be tested.
export function find_action(
  e: KeyInput & { target?: EventTarget | null },
  layers: readonly KeyLayer[],
  modal: Element | null = top_modal(),
): Found | null {
  const target = e.target ?? null;
  const outsideModal = modal !== null && !(target instanceof Node && modal.contains(target));
  const ordered = [...layers].sort((a, b) => b.level - a.level);
  for (const layer of ordered) {
    if (layer.active && !layer.active()) continue;
    const root = layer.root?.current ?? null;
    const eligible = modal === null || (root ? modal.contains(root) : outsideModal);
    if (!eligible) continue;
    for (const action of layer.actions) {
      const binding = action.keys?.find((b) => matches(e, b));
      if (!binding) continue;
      if (!taken_at(action.place ?? default_place(binding), target)) continue;
      if (action.enabled && !action.enabled()) continue;
      return { action, layer };
    }
    if (layer.exclusive) return null;
  }
  return null;
}

function top_modal(): Element | null {
  if (typeof document === "undefined") return null;
  const all = document.querySelectorAll("[aria-modal='true']");
  return all.length ? all[all.length - 1] : null;
}

const layers: KeyLayer[] = [];

function on_key(e: KeyboardEvent): void {
  if (e.defaultPrevented || e.isComposing) return;
  const found = find_action(e, layers);
  if (!found) return;
  if (!found.action.keepDefault) e.preventDefault();
  // A dialog's or a menu's key is theirs alone; the window's keys still
  // reach the control they were typed in, as they would without us.
  if (found.layer.exclusive) e.stopPropagation();
  found.action.perform();
}

// The one listener is in place while any layer is. It listens while the
// event goes down, so a dialog's keys are seen before the dialog frame
// keeps them from the window.
function add_layer(layer: KeyLayer): () => void {
  if (layers.length === 0) window.addEventListener("keydown", on_key, true);
  layers.push(layer);
  return () => {
    layers.splice(layers.indexOf(layer), 1);
    if (layers.length === 0) window.removeEventListener("keydown", on_key, true);
  };
}

// Puts `layer` in place while the calling component is shown. The layer's
// actions may change from one drawing to the next.
export function useKeyLayer(layer: KeyLayer): void {
  const current = useRef(layer);
  useEffect(() => {
    current.current = layer;
  });
  useEffect(() => {
    const live: KeyLayer = {
      get actions() {
        return current.current.actions;
      },
      get level() {
        return current.current.level;
      },
      get exclusive() {
        return current.current.exclusive;
      },
      get root() {
        return current.current.root;
      },
      active: () => current.current.active?.() ?? true,
    };
    return add_layer(live);
  }, []);
}

// The layers in place, for tests.
export function key_layers(): readonly KeyLayer[] {
  return layers;
}
