// Asks before a preview opens an entry the back end found to be a program.
// Keeping it is the safe choice, so it starts with the focus.
import { ConfirmDialog } from "../../dialogs/ConfirmDialog";
import { useStore } from "../../state/store";
import { answer_preview, pending_preview } from "./operations";
import { Outside } from "../../components/Outside";

export function PreviewConfirmDialog() {
  const p = useStore(pending_preview);
  if (!p) return null;
  return (
    <ConfirmDialog
      title="Open a program?"
      subtitle={<Outside>{p.row.name}</Outside>}
      testId="preview-confirm"
      confirmTestId="preview-confirm-open"
      confirm="Open Anyway"
      onCancel={() => answer_preview(false)}
      onConfirm={() => answer_preview(true)}
    >
      <p data-testid="preview-confirm-reason">
        Opening <Outside>{p.row.name}</Outside> would run it as a program on this computer.
      </p>
      <p>Only open it if you trust where this archive came from.</p>
    </ConfirmDialog>
  );
}
