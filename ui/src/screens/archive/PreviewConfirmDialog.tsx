// Asks before a preview opens an entry the back end found to be a program.
// Keeping it is the safe choice, so it starts with the focus.
import { Modal } from "../../dialogs/Modal";
import { useStore } from "../../state/store";
import { answer_preview, pending_preview } from "./operations";

export function PreviewConfirmDialog() {
  const p = useStore(pending_preview);
  if (!p) return null;
  const keep = () => answer_preview(false);
  return (
    <Modal title="Open a program?" onClose={keep} testId="preview-confirm">
      <div className="modal-win-header">
        <div className="modal-win-badge">⚠️</div>
        <div className="modal-win-titles">
          <h2 className="modal-win-title">Open a program?</h2>
          <div className="modal-win-subtitle">{p.row.name}</div>
        </div>
        <button type="button" className="modal-win-close" title="Cancel (Esc)" onClick={keep}>
          ✕
        </button>
      </div>
      <div className="modal-win-body">
        <p data-testid="preview-confirm-reason">Opening {p.row.name} would run it as a program on this computer.</p>
        <p>Only open it if you trust where this archive came from.</p>
      </div>
      <div className="modal-win-footer">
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
      </div>
    </Modal>
  );
}
