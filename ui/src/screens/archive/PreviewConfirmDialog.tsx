// Asks before a preview opens an entry the back end found to be a program.
// Keeping it is the safe choice, so it starts with the focus.
import { DialogHeader, DialogBody, DialogFooter } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { useStore } from "../../state/store";
import { answer_preview, pending_preview } from "./operations";

export function PreviewConfirmDialog() {
  const p = useStore(pending_preview);
  if (!p) return null;
  const keep = () => answer_preview(false);
  return (
    <Modal title="Open a program?" onClose={keep} testId="preview-confirm">
      <DialogHeader
        icon={<div className="modal-win-badge">⚠️</div>}
        title="Open a program?"
        subtitle={p.row.name}
        closeTitle="Cancel (Esc)"
        onClose={keep}
      />
      <DialogBody>
        <p data-testid="preview-confirm-reason">Opening {p.row.name} would run it as a program on this computer.</p>
        <p>Only open it if you trust where this archive came from.</p>
      </DialogBody>
      <DialogFooter>
        <button type="button" className="modal-btn-cancel" data-autofocus onClick={keep}>
          Cancel
        </button>
        <button
          type="button"
          className="modal-btn-primary"
          data-testid="preview-confirm-open"
          onClick={() => answer_preview(true)}
        >
          Open Anyway
        </button>
      </DialogFooter>
    </Modal>
  );
}
