// The duplicate search of a folder: under way, the groups of files with the
// same content it found, nothing found, or why it failed.
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { Banner } from "../../components/MessageBanner";
import { format_size, parent_path } from "../../helpers";
import { duplicates, load_folder } from "../../state/browser";
import { useStore } from "../../state/store";
import { DialogBody, DialogFeedback, DialogFooter, DialogHeader, DialogWorking } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import "./duplicates.css";
import { Outside } from "../../components/Outside";

// A boundary of its own around the window's frame, so a failure in it
// closes it rather than the main window.
export function DuplicatesWindow() {
  const close = () => duplicates.reset();
  return (
    <ErrorBoundary what="Duplicate Files failed" onReset={close} onClose={close}>
      <DuplicatesList />
    </ErrorBoundary>
  );
}

function DuplicatesList() {
  const { groups, unreadable, searching, folder, error, shown } = useStore(duplicates);
  if (!shown) return null;
  // A search still under way goes on; its answer opens the window again.
  const close = () => duplicates.set((d) => ({ ...d, shown: false }));
  const title = searching
    ? "Searching for Duplicate Files"
    : error !== null
      ? "Duplicate Search Failed"
      : groups && groups.length > 0
        ? `Duplicate Files Found (${groups.length === 1 ? "1 group" : `${groups.length} groups`})`
        : "No Duplicate Files";
  // The window's frame takes the focus in and keeps it there, and Escape
  // closes it, as every dialog of the window does.
  return (
    <Modal title="Duplicate files" onClose={close} testId="duplicates-window" className="duplicates-window">
      <DialogHeader
        icon={<div className="modal-win-badge">🧩</div>}
        title={title}
        subtitle={<Outside>{folder}</Outside>}
        onClose={close}
        closeTitle="Close (Esc)"
      />
      {(groups !== null || unreadable.length > 0) && (
        <DialogBody>
          {groups?.map((g) => (
            <div key={g.hash} className="duplicates-group">
              <div className="duplicates-group-line">
                {format_size(g.size)} · {g.files.length} copies · {g.hash.slice(0, 12)}
              </div>
              {g.files.map((file) => (
                <div key={file} className="duplicates-file">
                  <button
                    title="Open folder"
                    onClick={() => {
                      const dir = parent_path(file);
                      if (dir) void load_folder(dir, true);
                    }}
                  >
                    📁
                  </button>
                  <Outside title={file}>{file}</Outside>
                </div>
              ))}
            </div>
          ))}
          {groups?.length === 0 && (
            <p className="duplicates-none" data-testid="duplicates-none">
              No two files in this folder have the same content.
            </p>
          )}
          {unreadable.length > 0 && (
            <div className="duplicates-group" data-testid="duplicates-unreadable">
              <div className="duplicates-group-line">
                {unreadable.length === 1
                  ? "1 file could not be read and was left out of the comparison"
                  : `${unreadable.length} files could not be read and were left out of the comparison`}
              </div>
              {unreadable.map((u) => (
                <div key={u.path} className="duplicates-file">
                  <span title={u.error}>
                    <Outside>{u.path}</Outside> — <Outside>{u.error}</Outside>
                  </span>
                </div>
              ))}
            </div>
          )}
        </DialogBody>
      )}
      <DialogFeedback>
        {searching && (
          <DialogWorking testId="duplicates-searching">
            Comparing the content of every file. You can close this window: the search goes on, and what it finds opens
            here again.
          </DialogWorking>
        )}
        {error !== null && (
          <Banner kind="error">
            <Outside className="message-text">{error}</Outside>
          </Banner>
        )}
        {groups !== null && groups.length > 0 && (
          <Banner kind="success">
            {groups.length === 1 ? "1 group" : `${groups.length} groups`} of identical files,{" "}
            {groups.reduce((n, g) => n + g.files.length, 0)} files in all
          </Banner>
        )}
      </DialogFeedback>
      <DialogFooter>
        <button type="button" className="modal-btn-cancel" data-testid="duplicates-close" onClick={close}>
          Close <kbd className="modal-key-hint">Esc</kbd>
        </button>
      </DialogFooter>
    </Modal>
  );
}
