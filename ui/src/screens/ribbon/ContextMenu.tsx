// A right-click menu: drawn at the pointer, moved inside the window when it
// would cross its edge, closed by a press outside it or by Escape.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import "./Ribbon.css";

export interface MenuItem {
  icon?: string;
  label?: string;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
  action?: () => void;
}

// Closes a menu on a press outside `ref` or on Escape, while `active`.
export function useDismiss(ref: RefObject<HTMLElement | null>, onClose: () => void, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [ref, onClose, active]);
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
}: {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
  testId?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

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
      data-testid={testId ?? "context-menu"}
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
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
