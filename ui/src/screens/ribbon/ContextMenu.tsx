// A right-click menu: drawn at the pointer (or beside the row, from the
// keys), moved inside the window when it would cross its edge, closed by a
// press outside it or by Escape. The arrows, Home and End move between its
// items; Enter or Space chooses one.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { LEVEL, useKeyLayer } from "../../actions/keys";
import "./Ribbon.css";

export interface MenuItem {
  icon?: string;
  label?: string;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
  action?: () => void;
  // The window's action the item runs, when it is one.
  actionId?: string;
}

// Closes a menu on a press outside `ref` or on Escape, while `active`. An
// open menu keeps every other shortcut of the window quiet.
export function useDismiss(ref: RefObject<HTMLElement | null>, onClose: () => void, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [ref, onClose, active]);
  useKeyLayer({
    level: LEVEL.menu,
    exclusive: true,
    active: () => active,
    actions: [
      { id: "close-menu", label: "Close Menu", keys: [{ key: "Escape" }], place: "anywhere", perform: onClose },
    ],
  });
}

const ITEM = "[role='menuitem']:not(:disabled)";

// Puts the focus on the first item of `menu` that can take it.
export function focus_first_item(menu: HTMLElement | null): void {
  menu?.querySelector<HTMLElement>(ITEM)?.focus();
}

// The arrows, Home and End inside a menu.
export function on_menu_keys(e: KeyboardEvent<HTMLElement>): void {
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>(ITEM)];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (e.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % items.length;
  else if (e.key === "ArrowUp") next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (e.key === "Home") next = 0;
  else if (e.key === "End") next = items.length - 1;
  else return;
  e.preventDefault();
  items[next].focus();
}

// The items of a menu: separators, and buttons with an optional icon and
// shortcut text.
export function MenuItems({ items, onChoose }: { items: MenuItem[]; onChoose: (item: MenuItem) => void }) {
  return (
    <>
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} className="cm-separator" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={`cm-item${item.danger ? " cm-danger" : ""}`}
            disabled={item.disabled}
            onClick={() => onChoose(item)}
          >
            {item.icon !== undefined && <span className="cm-icon">{item.icon}</span>}
            <span className="cm-label">{item.label}</span>
            {item.shortcut && <span className="cm-shortcut">{item.shortcut}</span>}
          </button>
        ),
      )}
    </>
  );
}

// Where the menu's corner goes so that it ends 8 px inside the viewport.
export function place_menu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
): { left: number; top: number } {
  const maxX = viewWidth - width - 8;
  const maxY = viewHeight - height - 8;
  return { left: x > maxX ? maxX : x, top: y > maxY ? maxY : y };
}

export function ContextMenu({
  x,
  y,
  items,
  onClose,
  testId,
  label,
}: {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
  testId?: string;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  // The focus goes to the menu and comes back to where it was.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    focus_first_item(ref.current);
    if (!ref.current?.contains(document.activeElement)) ref.current?.focus();
    return () => {
      if (before && before !== document.body && before.isConnected) before.focus();
    };
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPos(place_menu(x, y, rect.width, rect.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  useDismiss(ref, onClose, true);

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      data-testid={testId ?? "context-menu"}
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={on_menu_keys}
    >
      <MenuItems
        items={items}
        onChoose={(item) => {
          item.action?.();
          onClose();
        }}
      />
    </div>
  );
}
