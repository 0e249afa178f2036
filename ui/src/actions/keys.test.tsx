// The key manager and the window's table of actions: how a press is read,
// where it is taken, which layer answers, and that every key the window
// shows runs the action shown beside it.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FolderRow } from "../helpers";
import { favorite_menu, file_menu, help_menu, item_menu, tab_menu, tools_menu } from "../screens/ribbon/menus";
import { RibbonBar } from "../screens/ribbon/RibbonBar";
import type { MenuItem } from "../screens/ribbon/ContextMenu";
import { folder, rename, restore_tabs, selection, tabs, view, type ArchiveContext } from "../state/browser";
import { close_dialog, open_dialog } from "../state/dialogs";
import {
  binding_text,
  find_action,
  LEVEL,
  matches,
  shortcut_text,
  type Action,
  type KeyBinding,
  type KeyInput,
  type KeyLayer,
} from "./keys";
import { ACTIONS, ALL_ACTIONS, APP_ACTIONS, ESCAPE_ACTIONS, WINDOW_ACTIONS, escape_step } from "./main_actions";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function row(name: string, is_dir = false): FolderRow {
  return {
    name,
    path: `/w/${name}`,
    size: 3,
    is_dir,
    is_file: !is_dir,
    modified: null,
    file_type: "",
    attributes: "",
  };
}

const ROWS = [row("..", true), row("docs", true), row("a.txt"), row("b.zip")];
const ZIP: ArchiveContext = {
  archivePath: "/w/b.zip",
  archiveName: "b.zip",
  innerPath: "",
  entries: [
    { path: "x.txt", size: 1, chunks: 0 },
    { path: "y/z.txt", size: 0, chunks: 0 },
  ],
  totalSize: 1,
};

function folder_view(selected: string[]) {
  folder.set({ currentPath: "/w", rows: ROWS, archive: null, loading: false });
  selection.set({ paths: new Set(selected.map((n) => `/w/${n}`)), anchor: -1 });
}

function archive_view(selected: string[]) {
  folder.set({ currentPath: "/w", rows: ROWS, archive: ZIP, loading: false });
  selection.set({ paths: new Set(selected), anchor: -1 });
}

beforeEach(() => {
  localStorage.clear();
  restore_tabs();
  close_dialog();
  rename.set(null);
  view.set((v) => ({ ...v, filter: "" }));
  folder_view([]);
});

afterEach(() => {
  document.body.replaceChildren();
});

const press = (key: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key, ...mods });
const input = (b: KeyBinding): KeyInput => ({ key: b.key, ctrlKey: b.ctrl, shiftKey: b.shift, altKey: b.alt });

describe("reading a press", () => {
  it.each<[KeyBinding, string]>([
    [{ key: "a", ctrl: true, shift: true }, "Ctrl+Shift+A"],
    [{ key: ",", ctrl: true }, "Ctrl+,"],
    [{ key: "Delete" }, "Del"],
    [{ key: "Delete", shift: true }, "Shift+Del"],
    [{ key: "Escape" }, "Esc"],
    [{ key: "ArrowUp", alt: true }, "Alt+Up"],
    [{ key: "F10", shift: true }, "Shift+F10"],
  ])("%j is shown as %s", (b, text) => {
    expect(binding_text(b)).toBe(text);
  });

  it.each<[KeyInput, KeyBinding, boolean]>([
    [press("t", { ctrlKey: true }), { key: "t", ctrl: true }, true],
    [press("T", { ctrlKey: true }), { key: "t", ctrl: true }, true], // Caps Lock
    [press("t", { metaKey: true }), { key: "t", ctrl: true }, true],
    [press("A", { ctrlKey: true, shiftKey: true }), { key: "a", ctrl: true }, false],
    [press("a", { ctrlKey: true }), { key: "a", ctrl: true, shift: true }, false],
    [press("е", { ctrlKey: true, code: "KeyT" }), { key: "t", ctrl: true }, true], // a Cyrillic layout
    [press("1", { ctrlKey: true, code: "Digit1" }), { key: "1", ctrl: true }, true],
    [press("ArrowUp", { altKey: true }), { key: "ArrowUp", alt: true }, true],
    [press("ArrowUp"), { key: "ArrowUp", alt: true }, false],
    [press("Delete", { shiftKey: true }), { key: "Delete" }, false],
  ])("%j matches %j: %s", (e, b, yes) => {
    expect(matches(e, b)).toBe(yes);
  });
});

describe("layers", () => {
  const ran: string[] = [];
  const act_ = (id: string, keys: KeyBinding[], more: Partial<Action> = {}): Action => ({
    id,
    label: id,
    keys,
    perform: () => ran.push(id),
    ...more,
  });
  const element = (html: string) => {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.append(holder);
    return holder.firstElementChild as HTMLElement;
  };

  it.each<[string, string, KeyInput, string | null]>([
    ["Ctrl keys stay out of text fields", "<input type='text'>", press("a", { ctrlKey: true }), null],
    ["but work from a check box", "<input type='checkbox'>", press("a", { ctrlKey: true }), "ctrl-a"],
    ["plain keys stay out of controls", "<button>x</button>", press("Enter"), null],
    ["and work from the list", "<div role='grid' tabindex='0'></div>", press("Enter"), "enter"],
    ["function keys work from a button", "<button>x</button>", press("F5"), "f5"],
    ["but not in a text field", "<textarea></textarea>", press("F5"), null],
    ["a key taken anywhere", "<input type='text'>", press("Escape"), "escape"],
  ])("%s", (_what, html, e, expected) => {
    const layer: KeyLayer = {
      level: LEVEL.window,
      actions: [
        act_("ctrl-a", [{ key: "a", ctrl: true }]),
        act_("enter", [{ key: "Enter" }]),
        act_("f5", [{ key: "F5" }]),
        act_("escape", [{ key: "Escape" }], { place: "anywhere" }),
      ],
    };
    expect(find_action({ ...e, target: element(html) }, [layer], null)?.action.id ?? null).toBe(expected);
  });

  it("asks higher layers first; an exclusive one silences those below, a disabled action does not", () => {
    const window_: KeyLayer = {
      level: LEVEL.window,
      actions: [act_("w-enter", [{ key: "Enter" }]), act_("w-f5", [{ key: "F5" }])],
    };
    let ready = false;
    const dialog: KeyLayer = {
      level: LEVEL.dialog,
      exclusive: true,
      actions: [act_("d-enter", [{ key: "Enter" }], { enabled: () => ready })],
    };
    const target = document.body;
    expect(find_action({ ...press("Enter"), target }, [dialog, window_], null)).toBeNull();
    ready = true;
    expect(find_action({ ...press("Enter"), target }, [window_, dialog], null)?.action.id).toBe("d-enter");
    expect(find_action({ ...press("F5"), target }, [window_, dialog], null)).toBeNull();
    expect(
      find_action({ ...press("F5"), target }, [window_, { ...dialog, active: () => false }], null)?.action.id,
    ).toBe("w-f5");
  });

  it("under a modal dialog, only layers inside it answer, and rootless ones from outside it", () => {
    const modal = element("<div aria-modal='true'><div class='inside'></div><input type='text'></div>");
    const outside = element("<div class='page'><button>x</button></div>");
    const inside = { current: modal.querySelector(".inside") };
    const page = { current: outside };
    const layers: KeyLayer[] = [
      { level: LEVEL.dialog, root: inside, actions: [act_("dialog-enter", [{ key: "Enter" }], { place: "anywhere" })] },
      { level: LEVEL.window, root: page, actions: [act_("window-f5", [{ key: "F5" }])] },
      { level: LEVEL.window, actions: [act_("escape", [{ key: "Escape" }], { place: "anywhere" })] },
    ];
    const field = modal.querySelector("input")!;
    expect(find_action({ ...press("Enter"), target: field }, layers, modal)?.action.id).toBe("dialog-enter");
    expect(find_action({ ...press("F5"), target: document.body }, layers, modal)).toBeNull();
    expect(find_action({ ...press("Escape"), target: field }, layers, modal)).toBeNull();
    expect(find_action({ ...press("Escape"), target: document.body }, layers, modal)?.action.id).toBe("escape");
  });
});

describe("the window's table", () => {
  const WINDOW: KeyLayer[] = [
    { level: LEVEL.app, actions: APP_ACTIONS },
    { level: LEVEL.window, actions: WINDOW_ACTIONS },
    { level: LEVEL.window, actions: ESCAPE_ACTIONS },
  ];

  it("gives each action its own id", () => {
    expect(new Set(ALL_ACTIONS.map((a) => a.id)).size).toBe(ALL_ACTIONS.length);
  });

  it("binds no key twice, but within a group whose actions exclude each other", () => {
    const by_key = new Map<string, Action[]>();
    for (const a of ALL_ACTIONS)
      for (const b of a.keys ?? []) by_key.set(binding_text(b), [...(by_key.get(binding_text(b)) ?? []), a]);
    const shared = [...by_key].filter(([, list]) => list.length > 1);
    expect(shared.map(([key, list]) => [key, list.map((a) => a.id)])).toEqual([
      ["Del", ["delete", "delete-from-archive"]],
      ["Esc", ["close-archive", "escape"]],
    ]);
    for (const [, list] of shared) {
      expect(new Set(list.map((a) => a.keyGroup)).size).toBe(1);
      expect(list[0].keyGroup).toBeDefined();
    }
  });

  // Every state the Escape and Delete groups read.
  const STATES: [string, () => void][] = [
    ["nothing", () => folder_view([])],
    ["a selection", () => folder_view(["a.txt"])],
    ["a filter", () => view.set((v) => ({ ...v, filter: "x" }))],
    ["the rename line", () => rename.set({ path: "/w/a.txt", name: "a.txt" })],
    ["a dialog", () => open_dialog({ kind: "about" })],
    ["a busy deletion", () => open_dialog({ kind: "confirm", isSecure: false, targets: [], busy: true })],
    ["the archive view", () => archive_view([])],
    ["an archive entry", () => archive_view(["x.txt"])],
    ["a filtered archive", () => (archive_view(["x.txt"]), view.set((v) => ({ ...v, filter: "x" })))],
  ];
  it.each(STATES)("with %s, at most one action of a group answers", (_what, set) => {
    set();
    for (const group of ["escape", "delete"]) {
      const enabled = ALL_ACTIONS.filter((a) => a.keyGroup === group && (a.enabled?.() ?? true));
      expect(enabled.length, group).toBeLessThanOrEqual(1);
    }
  });

  it.each<[string, () => void, string]>([
    ["the archive view", () => archive_view([]), "close-archive"],
    ["a filter over it", () => (archive_view([]), view.set((v) => ({ ...v, filter: "x" }))), "clear-filter"],
    ["a selection", () => folder_view(["a.txt"]), "clear-selection"],
    ["a dialog", () => open_dialog({ kind: "settings" }), "close-dialog"],
  ])("Escape closes or clears in order: %s", (_what, set, step) => {
    set();
    expect(escape_step()).toBe(step);
  });

  // The items of every menu in the states that offer the most of them.
  function all_menus(): MenuItem[] {
    const items: MenuItem[] = [];
    folder_view(["a.txt"]);
    items.push(...file_menu(), ...tools_menu(), ...help_menu(), ...item_menu(ROWS[2]), ...item_menu(ROWS[1]));
    items.push(...tab_menu(tabs.get().tabs[0]), ...favorite_menu({ path: "/w", label: "w" }, 0));
    folder_view(["b.zip"]);
    items.push(...file_menu(), ...item_menu(ROWS[3]));
    archive_view(["x.txt"]);
    items.push(...file_menu(), ...item_menu({ ...row("x.txt"), path: "x.txt" }));
    return items;
  }

  it("shows a key beside an item only when that key runs the item's action", () => {
    const shown = all_menus().filter((i) => i.shortcut);
    expect(shown.length).toBeGreaterThan(15);
    for (const item of shown) {
      expect(item.actionId, item.label).toBeDefined();
      const action = ACTIONS[item.actionId!];
      expect(item.shortcut, item.label).toBe(shortcut_text(action));
      expect(item.action).toBe(action.perform);
    }
  });

  it("runs each shown key's action from the list when the action is enabled", () => {
    const grid = document.createElement("div");
    grid.setAttribute("role", "grid");
    document.body.append(grid);
    const states = [() => folder_view(["a.txt"]), () => folder_view(["b.zip"]), () => archive_view(["x.txt"])];
    const reached = new Set<string>();
    for (const set of states) {
      set();
      for (const action of ALL_ACTIONS) {
        if (!action.keys || (action.enabled && !action.enabled())) continue;
        for (const b of action.keys) {
          const found = find_action({ ...input(b), target: grid }, WINDOW, null);
          expect(found?.action.id, binding_text(b)).toBe(action.id);
          reached.add(action.id);
        }
      }
    }
    const keyed = ALL_ACTIONS.filter((a) => a.keys).map((a) => a.id);
    // The ones not enabled in these states: the tabs after the first.
    expect(keyed.filter((id) => !reached.has(id))).toEqual([
      "tab-2",
      "tab-3",
      "tab-4",
      "tab-5",
      "tab-6",
      "tab-7",
      "tab-8",
      "tab-9",
    ]);
  });

  it("titles a ribbon tool with the key of the action it runs", () => {
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    for (const set of [() => folder_view(["a.txt"]), () => archive_view(["x.txt"])]) {
      set();
      act(() => root.render(<RibbonBar />));
      const tools = [...container.querySelectorAll<HTMLElement>("[data-action]")];
      expect(tools.length).toBeGreaterThan(2);
      for (const tool of tools) {
        const key = /\(([^()]+)\)$/.exec(tool.title)?.[1];
        expect(key, tool.title).toBe(shortcut_text(ACTIONS[tool.dataset.action!]));
      }
    }
    act(() => root.unmount());
  });

  it("keeps Ctrl+A for Select All and gives Add to Archive a key of its own", () => {
    folder_view(["a.txt"]);
    const target = document.body;
    expect(find_action({ ...press("a", { ctrlKey: true }), target }, WINDOW, null)?.action.id).toBe("select-all");
    expect(find_action({ ...press("A", { ctrlKey: true, shiftKey: true }), target }, WINDOW, null)?.action.id).toBe(
      "add-to-archive",
    );
  });
});
