// The confirmation every destructive action asks through. Cancel starts
// with the focus and Escape cancels, so neither Enter nor Escape pressed
// out of habit destroys anything; the destroying button is drawn as such.
import type { ReactNode } from "react";
import { Outside } from "../components/Outside";
import { useStore } from "../state/store";
import { DialogBody, DialogFooter, DialogHeader } from "./DialogParts";
import { Modal } from "./Modal";
import { pending_confirmation } from "./confirm";

// An answer beside cancelling and destroying that loses nothing ("Skip",
// "Keep Both").
export interface ConfirmChoice {
  label: ReactNode;
  onChoose: () => void;
  testId: string;
  // Starts with the focus in place of Cancel: where cancelling stops work
  // under way, the answer that goes on and loses nothing is the safer one.
  safe?: boolean;
}

export interface ConfirmDialogProps {
  title: string;
  subtitle?: ReactNode;
  icon?: ReactNode;
  children: ReactNode;
  // The destroying button's content.
  confirm: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  // Drawn between Cancel and the destroying button.
  choices?: ConfirmChoice[];
  // Cancel's words, where it stops more than the question ("Cancel Extraction").
  cancel?: ReactNode;
  cancelTestId?: string;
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
  choices = [],
  cancel: cancelLabel = "Cancel",
  cancelTestId = "confirm-cancel",
  busy = false,
  testId = "confirm-dialog",
  titleTestId,
  confirmTestId = "confirm-yes",
  className,
}: ConfirmDialogProps) {
  const cancel = () => {
    if (!busy) onCancel();
  };
  const safe = choices.some((c) => c.safe);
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
          data-autofocus={safe ? undefined : true}
          data-testid={cancelTestId}
          disabled={busy}
          onClick={cancel}
        >
          {cancelLabel} <kbd className="modal-key-hint">Esc</kbd>
        </button>
        {choices.map((c) => (
          <button
            key={c.testId}
            type="button"
            className={c.safe ? "modal-btn-primary" : "modal-btn-cancel"}
            data-autofocus={c.safe ? true : undefined}
            data-testid={c.testId}
            disabled={busy}
            onClick={c.onChoose}
          >
            {c.label}
          </button>
        ))}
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
