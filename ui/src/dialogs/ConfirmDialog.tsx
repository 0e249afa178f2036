// The confirmation every destructive action asks through. Cancel starts
// with the focus and Escape cancels, so neither Enter nor Escape pressed
// out of habit destroys anything; the destroying button is drawn as such.
import type { ReactNode } from "react";
import { Outside } from "../components/Outside";
import { useStore } from "../state/store";
import { DialogBody, DialogFooter, DialogHeader } from "./DialogParts";
import { Modal } from "./Modal";
import { pending_confirmation } from "./confirm";

export interface ConfirmDialogProps {
  title: string;
  subtitle?: ReactNode;
  icon?: ReactNode;
  children: ReactNode;
  // The destroying button's content.
  confirm: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  // Work under way: nothing can be pressed and the dialog stays.
  busy?: boolean;
  testId?: string;
  titleTestId?: string;
  confirmTestId?: string;
  className?: string;
}

export function ConfirmDialog({
  title,
  subtitle,
  icon = <div className="modal-win-badge modal-badge-danger">⚠️</div>,
  children,
  confirm,
  onConfirm,
  onCancel,
  busy = false,
  testId = "confirm-dialog",
  titleTestId,
  confirmTestId = "confirm-yes",
  className,
}: ConfirmDialogProps) {
  const cancel = () => {
    if (!busy) onCancel();
  };
  return (
    <Modal title={title} onClose={cancel} closable={!busy} testId={testId} className={className}>
      <DialogHeader
        icon={icon}
        title={title}
        titleTestId={titleTestId}
        subtitle={subtitle}
        closeTitle="Cancel (Esc)"
        closeDisabled={busy}
        onClose={cancel}
      />
      <DialogBody>{children}</DialogBody>
      <DialogFooter>
        <button
          type="button"
          className="modal-btn-cancel"
          data-autofocus
          data-testid="confirm-cancel"
          disabled={busy}
          onClick={cancel}
        >
          Cancel <kbd className="modal-key-hint">Esc</kbd>
        </button>
        <button
          type="button"
          className="modal-btn-danger"
          data-testid={confirmTestId}
          disabled={busy}
          onClick={onConfirm}
        >
          {confirm}
        </button>
      </DialogFooter>
    </Modal>
  );
}

// Draws the question ask_confirmation put, wherever the window is.
export function ConfirmHost() {
  const q = useStore(pending_confirmation);
  if (!q) return null;
  return (
    <ConfirmDialog
      key={q.title + q.text}
      title={q.title}
      subtitle={q.subject === undefined ? undefined : <Outside>{q.subject}</Outside>}
      confirm={q.confirm}
      onConfirm={() => q.answer(true)}
      onCancel={() => q.answer(false)}
    >
      <p data-testid="confirm-text">{q.text}</p>
    </ConfirmDialog>
  );
}
