// The groups of files with the same content that the duplicate search found.
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { format_size, parent_path } from "../../helpers";
import { duplicates, load_folder } from "../../state/browser";
import { useStore } from "../../state/store";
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
  const { groups, unreadable } = useStore(duplicates);
  if (!groups || (groups.length === 0 && unreadable.length === 0)) return null;
  const close = () => duplicates.set((d) => ({ ...d, groups: null, unreadable: [] }));
  // The window's frame takes the focus in and keeps it there, and Escape
  // closes it, as every dialog of the window does.
  return (
    <Modal title="Duplicate files" onClose={close} testId="duplicates-window" className="duplicates-window">
      <div className="duplicates-header">
        <span>Duplicate Files Found ({groups.length} groups)</span>
        <button title="Close" data-testid="duplicates-close" onClick={close}>
          ✕
        </button>
      </div>
      <div className="duplicates-body">
        {groups.map((g) => (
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
      </div>
    </Modal>
  );
}
