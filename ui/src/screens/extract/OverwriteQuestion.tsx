// The question an extraction asks when a file it is about to write is
// already in the destination: replace it, skip it (the file stays byte for
// byte), or keep both (the new one takes "name (2).ext"). The extraction
// waits for the answer; "for all" settles the rest of the run. Keep both
// starts with the focus, so Enter never loses the file that was there, and
// Escape stops the extraction; Replace is drawn as the destroying answer.
import { useEffect, useState } from "react";
import { invoke, listen_until_stopped, type OverwriteChoice, type OverwriteQuestion } from "../../api/commands";
import { ConfirmDialog } from "../../dialogs/ConfirmDialog";
import { Outside } from "../../components/Outside";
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
    <ConfirmDialog
      title="A file with this name is already there"
      subtitle="The extraction waits for your choice."
      icon={<div className="modal-win-badge">📄</div>}
      testId="overwrite-dialog"
      className="overwrite-window"
      cancel="Cancel Extraction"
      cancelTestId="overwrite-cancel"
      onCancel={cancel}
      choices={[
        { label: "Skip", testId: "overwrite-skip", onChoose: () => answer("skip") },
        { label: "Keep Both", testId: "overwrite-keep-both", onChoose: () => answer("keep_both"), safe: true },
      ]}
      confirm="Replace"
      confirmTestId="overwrite-replace"
      onConfirm={() => answer("replace")}
    >
      <p className="overwrite-name" data-testid="overwrite-name">
        <b>
          <Outside>{display_name(question.name)}</Outside>
        </b>
        {folder !== "" && (
          <span className="overwrite-folder">
            {" "}
            in <Outside>{folder}</Outside>
          </span>
        )}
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
    </ConfirmDialog>
  );
}
