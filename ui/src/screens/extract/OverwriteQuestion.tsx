// The question an extraction asks when a file it is about to write is
// already in the destination: replace it, skip it (the file stays byte for
// byte), or keep both (the new one takes "name (2).ext"). The extraction
// waits for the answer; "for all" settles the rest of the run. Keep both
// starts with the focus, so Enter never loses the file that was there.
import { useEffect, useState } from "react";
import { invoke, listen_until_stopped, type OverwriteChoice, type OverwriteQuestion } from "../../api/commands";
import { Modal } from "../../dialogs/Modal";
import { display_name } from "../../helpers/paths";

export interface OverwriteQuestionProps {
  // The run this page started; questions of other runs are not ours.
  operationId: string | null;
  // Stops the whole extraction (the page's own cancel).
  onCancel: () => void;
}

export function OverwriteQuestionDialog({ operationId, onCancel }: OverwriteQuestionProps) {
  const [open, setOpen] = useState<OverwriteQuestion | null>(null);
  const [forAll, setForAll] = useState(false);

  useEffect(() => {
    if (operationId === null) return;
    return listen_until_stopped("extract_overwrite", (q) => {
      if (q.operation_id !== operationId) return;
      setForAll(false);
      setOpen(q);
    });
  }, [operationId]);

  // The run ended (done or cancelled): its question is gone with it.
  const question = open !== null && open.operation_id === operationId ? open : null;

  const answer = (choice: OverwriteChoice) => {
    if (!question) return;
    setOpen(null);
    invoke("answer_overwrite", { question: question.question, choice, forAll }).catch((error) =>
      console.error("answer_overwrite failed:", error),
    );
  };

  const cancel = () => {
    setOpen(null);
    onCancel();
  };

  if (!question) return null;
  const folder = question.name.includes("/") ? question.name.slice(0, question.name.lastIndexOf("/")) : "";
  return (
    <Modal title="Replace or Skip File" onClose={cancel} testId="overwrite-dialog" className="overwrite-window">
      <div className="modal-win-header">
        <div className="modal-win-titles">
          <h2 className="modal-win-title">A file with this name is already there</h2>
          <div className="modal-win-subtitle">The extraction waits for your choice.</div>
        </div>
      </div>
      <div className="modal-win-body">
        <p className="overwrite-name" data-testid="overwrite-name">
          📄 <b>{display_name(question.name)}</b>
          {folder !== "" && <span className="overwrite-folder"> in {folder}</span>}
        </p>
        <label className="extract-check">
          <input
            type="checkbox"
            data-testid="overwrite-for-all"
            checked={forAll}
            onChange={(e) => setForAll(e.target.checked)}
          />
          <span>Do this for all remaining files</span>
        </label>
      </div>
      <div className="modal-win-footer">
        <button type="button" className="modal-btn-cancel" data-testid="overwrite-cancel" onClick={cancel}>
          Cancel Extraction <kbd>Esc</kbd>
        </button>
        <button type="button" className="modal-btn-cancel" data-testid="overwrite-skip" onClick={() => answer("skip")}>
          Skip
        </button>
        <button
          type="button"
          className="modal-btn-cancel"
          data-testid="overwrite-replace"
          onClick={() => answer("replace")}
        >
          Replace
        </button>
        <button
          type="button"
          className="modal-btn-primary"
          data-testid="overwrite-keep-both"
          data-autofocus
          onClick={() => answer("keep_both")}
        >
          Keep Both
        </button>
      </div>
    </Modal>
  );
}
