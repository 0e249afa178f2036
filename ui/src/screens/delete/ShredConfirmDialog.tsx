// The one confirmation before any deletion: to the recycle bin, or
// overwritten and removed. Cancel starts with the focus, so Enter cancels.
import { ConfirmDialog } from "../../dialogs/ConfirmDialog";
import { trash_name } from "../../helpers/platform";
import { format_size } from "../../helpers";
import type { DeleteTarget } from "../../state/dialogs";
import "./ShredConfirmDialog.css";
import { Outside } from "../../components/Outside";

export interface ShredConfirmProps {
  isOpen: boolean;
  isSecure: boolean;
  targets: DeleteTarget[];
  busy: boolean;
  // The trash's refusal, when these targets could not go there.
  trashRefused?: string;
  onClose: () => void;
  onConfirm: () => void;
}

export const LISTED_NAMES = 5;

export function confirm_title(secure: boolean, count: number, permanent = false): string {
  if (secure) return count === 1 ? "Permanently Shred File?" : `Permanently Shred ${count} Files?`;
  if (permanent) return count === 1 ? "Delete Item Permanently?" : `Delete ${count} Items Permanently?`;
  return count === 1 ? "Delete Item?" : `Delete ${count} Items?`;
}

function ShredIcon() {
  return (
    <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
      <path d="M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M10 9v8M12 9v8M14 9v8" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

function BinIcon() {
  return (
    <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
      <path d="M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14" fill="none" stroke="currentColor" strokeWidth="2" />
    </svg>
  );
}

export function ShredConfirmDialog({
  isOpen,
  isSecure,
  targets,
  busy,
  trashRefused,
  onClose,
  onConfirm,
}: ShredConfirmProps) {
  if (!isOpen || targets.length === 0) return null;
  const n = targets.length;
  const permanent = !isSecure && trashRefused !== undefined;
  const title = confirm_title(isSecure, n, permanent);
  const total = targets.reduce((sum, t) => sum + (t.size ?? 0), 0);
  return (
    <ConfirmDialog
      // A new dialog when the trash has refused: the focus goes back to
      // Cancel, so the Enter that confirmed the trash never deletes for good.
      key={permanent ? "permanent" : "trash"}
      title={title}
      titleTestId="shred-title"
      onCancel={onClose}
      busy={busy}
      testId="shred-dialog"
      className="shred-window"
      confirmTestId="shred-confirm"
      onConfirm={onConfirm}
      confirm={
        <>
          {isSecure ? <ShredIcon /> : <BinIcon />}{" "}
          {busy ? "Processing..." : isSecure ? "Shred Permanently" : permanent ? "Delete Permanently" : "Delete"}
        </>
      }
      icon={
        <div className={`modal-win-badge ${isSecure ? "sd-badge-secure" : "sd-badge"}`}>
          {isSecure ? <ShredIcon /> : <BinIcon />}
        </div>
      }
      subtitle={
        isSecure
          ? "Military-grade cryptographic overwrite before deletion"
          : permanent
            ? "The trash is not available here"
            : "Standard file removal"
      }
    >
      <div className="sd-targets" data-testid="shred-targets">
        {n === 1 ? (
          <div className="sd-one">
            <span className="sd-name">
              {targets[0].is_dir ? "📁" : "📄"} <Outside>{targets[0].name}</Outside>
            </span>
            {targets[0].size !== undefined && targets[0].size > 0 && (
              <Outside className="sd-size">{format_size(targets[0].size)}</Outside>
            )}
          </div>
        ) : (
          <>
            <div className="sd-count">
              {n} selected items ({format_size(total)})
            </div>
            <ul className="sd-list">
              {targets.slice(0, LISTED_NAMES).map((t) => (
                <li key={t.path}>
                  • <Outside>{t.name}</Outside>
                </li>
              ))}
              {n > LISTED_NAMES && <li className="sd-more">...and {n - LISTED_NAMES} more items</li>}
            </ul>
          </>
        )}
      </div>
      {isSecure ? (
        <div className="sd-notice sd-notice-secure">
          <div className="sd-notice-head">
            <span>🔒 What is Secure Shred?</span>
            <span className="sd-tag">UNRECOVERABLE</span>
          </div>
          <p>
            Normal delete only removes file links, leaving your data recoverable on disk.
            <b> Secure Shred overwrites disk sectors with random noise and zeroes</b> before deletion.
          </p>
          <p className="sd-warning">
            ⚠️ Warning: Once shredded, this file CANNOT be restored from the {trash_name()} or recovered by forensic
            tools.
          </p>
          <p className="sd-limits">
            Solid-state drives and copy-on-write or snapshotting file systems may keep older copies of the data that an
            overwrite cannot reach.
          </p>
        </div>
      ) : permanent ? (
        <div className="sd-notice sd-notice-secure" data-testid="shred-trash-refused">
          <div className="sd-notice-head">
            <span>🗑️ Trash unavailable</span>
            <span className="sd-tag">NO UNDO</span>
          </div>
          <p>
            The trash cannot take these items here: <Outside>{trashRefused}</Outside>
          </p>
          <p className="sd-warning">
            ⚠️ Deleting permanently removes them at once; they cannot be restored from the trash.
          </p>
        </div>
      ) : (
        <div className="sd-notice sd-notice-standard">
          <div className="sd-notice-head">💡 Standard Deletion</div>
          <p>This item will be removed from your current folder.</p>
        </div>
      )}
    </ConfirmDialog>
  );
}
