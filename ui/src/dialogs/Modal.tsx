// The one frame of every modal dialog: a backdrop over the window, Escape
// and a click on the backdrop close it, Tab keeps the focus inside, and the
// window's own shortcuts stay quiet while it is open. A DialogHeader inside
// labels the dialog by its shown title; without one, `title` does.
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { open_modals } from "../state/app_state";
import { DialogTitleContext } from "./dialog_title";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface ModalProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  // False keeps the dialog open on Escape and backdrop clicks (work under way).
  closable?: boolean;
  testId?: string;
  // Extra class of the window, for its width.
  className?: string;
}

export function Modal({ title, onClose, children, closable = true, testId, className }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const [titled, setTitled] = useState(false);
  const titleOwner = useMemo(() => ({ id: titleId, claim: setTitled }), [titleId]);
  const close = useRef(onClose);
  const mayClose = useRef(closable);
  useEffect(() => {
    close.current = onClose;
    mayClose.current = closable;
  });

  useEffect(() => {
    open_modals.set((n) => n + 1);
    const before = document.activeElement as HTMLElement | null;
    // A dialog marks the control that should start with the focus (its safe
    // choice); otherwise the first one gets it.
    const first =
      panel.current?.querySelector<HTMLElement>("[data-autofocus]") ??
      panel.current?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? panel.current)?.focus();
    return () => {
      open_modals.set((n) => n - 1);
      before?.focus?.();
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    // Nothing typed in a dialog reaches the window's shortcuts.
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      if (mayClose.current) close.current();
      return;
    }
    if (e.key !== "Tab" || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="modal-backdrop modal-backdrop-acrylic"
      data-testid="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && mayClose.current) close.current();
      }}
      onKeyDown={onKeyDown}
    >
      <div
        ref={panel}
        className={`modal-panel modal-window-modern${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={titled ? undefined : title}
        aria-labelledby={titled ? titleId : undefined}
        tabIndex={-1}
        data-testid={testId}
      >
        <DialogTitleContext.Provider value={titleOwner}>{children}</DialogTitleContext.Provider>
      </div>
    </div>
  );
}
