// The result of a verification, over the main window.
import { useEffect, useRef, useState } from "react";
import { is_vault_name } from "../../api/formats";
import { format_size } from "../../helpers";
import { close_dialog, dialog, dialog_of } from "../../state/dialogs";
import { useStore } from "../../state/store";
import { Modal } from "../../dialogs/Modal";
import { repair_archive_action, verify_archive_item } from "./operations";
import { Outside } from "../../components/Outside";

// A locked archive is verified again with the password the user gives; a
// fresh form (empty field) for every answer.
function PasswordForm({ error, onSubmit }: { error: string | null; onSubmit: (password: string) => void }) {
  const [password, set_password] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <form
      className="verify-locked"
      data-testid="verify-locked"
      onSubmit={(e) => {
        e.preventDefault();
        if (password) onSubmit(password);
      }}
    >
      <p>This archive is encrypted. Nothing suggests it is damaged: enter its password to check every file.</p>
      {error ? (
        <p className="verify-error">
          <Outside>{error}</Outside>
        </p>
      ) : null}
      <label>
        Password{" "}
        <input
          ref={field}
          type="password"
          autoComplete="off"
          data-testid="verify-password"
          data-autofocus
          value={password}
          onChange={(e) => set_password(e.target.value)}
        />
      </label>
      <button type="submit" className="modal-btn-primary" data-testid="verify-unlock" disabled={!password}>
        Verify
      </button>
    </form>
  );
}

export function VerifyResultWindow() {
  const v = dialog_of("verify", useStore(dialog));
  const ok = useRef<HTMLButtonElement>(null);
  const open = v !== null;
  const locked = open && !v?.valid && (v?.passwordRequired ?? false);
  useEffect(() => {
    if (open && !locked) ok.current?.focus();
  }, [open, locked]);
  if (!v) return null;
  const close = () => close_dialog("verify");
  const vault = is_vault_name(v.archiveName);
  const mended = v.valid ? (v.repairedChunks ?? 0) : 0;
  // The window's frame takes the focus in and keeps it there, as every
  // dialog of the window does.
  return (
    <Modal title="Verification result" onClose={close} testId="verify-window" className="verify-window">
      <div className="verify-header">
        <span className={`verify-badge ${v.valid ? "ok" : locked ? "locked" : "bad"}`}>
          {v.valid ? "✓" : locked ? "🔒" : "✕"}
        </span>
        <div className="verify-titles">
          <div className="verify-title">
            {v.valid ? "Archive Integrity Verified" : locked ? "Password Required" : "Integrity Verification Failed"}
          </div>
          <Outside className="verify-name">{v.archiveName}</Outside>
        </div>
        <button className="verify-close" title="Close" onClick={close}>
          ✕
        </button>
      </div>
      <div className="verify-body" data-testid="verify-body">
        {v.valid ? (
          <>
            {mended > 0 ? (
              <div className="verify-mended" data-testid="verify-mended">
                ⚠️ {mended} damaged chunk(s) were rebuilt from Reed-Solomon parity. Every file reads back sound, but the
                archive itself is damaged: repair it to write a sound copy.
              </div>
            ) : (
              <div className="verify-sound">
                {vault ? "✓ 100% Cryptographically Sound" : "✓ Every Checksum Matches"}
              </div>
            )}
            <p>
              {vault
                ? `All ${v.entries} files were checked against BLAKE3 cryptographic signatures. Deduplication chunks and self-healing parity records are intact.`
                : `All ${v.entries} files were checked against archive structural headers with no CRC/decompression errors.`}
            </p>
            <p>Total uncompressed payload: {format_size(v.totalSize)}</p>
          </>
        ) : locked ? (
          <PasswordForm
            key={`${v.archivePath}|${v.password ?? ""}`}
            error={v.password ? v.error : null}
            onSubmit={(password) => {
              close();
              void verify_archive_item({ path: v.archivePath, name: v.archiveName }, password);
            }}
          />
        ) : (
          <>
            <div className="verify-corrupt">⚠️ Data Corruption Detected</div>
            <p className="verify-error">
              <Outside>{v.error || "The archive structure could not be verified or payload checksum failed."}</Outside>
            </p>
          </>
        )}
      </div>
      <div className="verify-footer">
        {((!v.valid && !locked) || mended > 0) && vault && (
          <button
            className="verify-repair"
            onClick={() => {
              close();
              void repair_archive_action(v.archivePath);
            }}
          >
            🛠️ Attempt Parity Repair
          </button>
        )}
        <button ref={ok} className="modal-btn-primary" data-testid="verify-ok" onClick={close}>
          {v.valid ? "OK" : "Close"}
        </button>
      </div>
    </Modal>
  );
}
