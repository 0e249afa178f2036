// A verification over the main window: under way, then its verdict (sound,
// sound with a warning, damaged, or locked until the password is given).
import { useEffect, useRef, useState } from "react";
import { is_vault_name } from "../../api/formats";
import { format_size } from "../../helpers";
import { close_dialog, dialog, dialog_of } from "../../state/dialogs";
import { useStore } from "../../state/store";
import { DialogBody, DialogFeedback, DialogFooter, DialogHeader, DialogWorking } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { Banner } from "../../components/MessageBanner";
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
  const running = open && (v?.running ?? false);
  const locked = open && !running && !v?.valid && (v?.passwordRequired ?? false);
  // The answer takes the focus when it comes, so Enter closes the window.
  useEffect(() => {
    if (open && !locked && !running) ok.current?.focus();
  }, [open, locked, running]);
  if (!v) return null;
  const close = () => close_dialog("verify");
  const vault = is_vault_name(v.archiveName);
  const mended = v.valid ? (v.repairedChunks ?? 0) : 0;
  const warnings = v.valid ? (v.warnings ?? []) : [];
  const damaged = !running && !v.valid && !locked;
  const title = running
    ? "Verifying Archive Integrity"
    : v.valid
      ? warnings.length > 0
        ? "Verified, with a Warning"
        : "Archive Integrity Verified"
      : locked
        ? "Password Required"
        : "Integrity Verification Failed";
  const badge = running ? "pending" : v.valid ? (warnings.length > 0 ? "warn" : "ok") : locked ? "locked" : "bad";
  // The window's frame takes the focus in and keeps it there, as every
  // dialog of the window does.
  return (
    <Modal title="Verification result" onClose={close} testId="verify-window" className="verify-window">
      <DialogHeader
        icon={
          <span className={`verify-badge ${badge}`} aria-hidden="true">
            {running ? "…" : v.valid ? (warnings.length > 0 ? "!" : "✓") : locked ? "🔒" : "✕"}
          </span>
        }
        title={title}
        subtitle={<Outside className="verify-name">{v.archiveName}</Outside>}
        onClose={close}
      />
      {(running || v.valid || locked) && (
        <DialogBody>
          {running ? (
            <p>
              Every file is read and checked against the checksums the archive stores. You can close this window: the
              check goes on, and its verdict shows in the status bar.
            </p>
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
              <p>
                {vault
                  ? `All ${v.entries} files were checked against BLAKE3 cryptographic signatures.${
                      warnings.length > 0 || mended > 0
                        ? ""
                        : " Deduplication chunks and self-healing parity records are intact."
                    }`
                  : `All ${v.entries} files were checked against archive structural headers with no CRC/decompression errors.`}
              </p>
              <p>Total uncompressed payload: {format_size(v.totalSize)}</p>
            </>
          )}
        </DialogBody>
      )}
      <DialogFeedback>
        {running && <DialogWorking testId="verify-running">Checking every file...</DialogWorking>}
        {!running && v.valid && mended > 0 && (
          <Banner kind="warning" testId="verify-mended">
            <span>
              {mended} damaged chunk(s) were rebuilt from Reed-Solomon parity. Every file reads back sound, but the
              archive itself is damaged: repair it to write a sound copy.
            </span>
          </Banner>
        )}
        {!running && warnings.length > 0 && (
          <Banner kind="warning" testId="verify-warning">
            <div className="verify-warning">
              <b>Every file is sound, with a warning:</b>
              <ul>
                {warnings.map((w) => (
                  <li key={w}>
                    <Outside>{w}</Outside>
                  </li>
                ))}
              </ul>
            </div>
          </Banner>
        )}
        {!running && v.valid && mended === 0 && warnings.length === 0 && (
          <Banner kind="success" testId="verify-sound">
            <span>{vault ? "100% Cryptographically Sound" : "Every Checksum Matches"}</span>
          </Banner>
        )}
        {damaged && (
          <Banner kind="error" testId="verify-damaged">
            <div className="verify-error">
              <b>Data Corruption Detected</b>
              <div>
                <Outside>
                  {v.error || "The archive structure could not be verified or payload checksum failed."}
                </Outside>
              </div>
            </div>
          </Banner>
        )}
      </DialogFeedback>
      <DialogFooter>
        {(damaged || mended > 0 || warnings.length > 0) && vault && (
          <button
            type="button"
            className="verify-repair"
            onClick={() => {
              close();
              void repair_archive_action(v.archivePath);
            }}
          >
            🛠️ Attempt Parity Repair
          </button>
        )}
        <button
          ref={ok}
          type="button"
          className={running ? "modal-btn-cancel" : "modal-btn-primary"}
          data-testid="verify-ok"
          onClick={close}
        >
          {v.valid && !running ? "OK" : "Close"}
        </button>
      </DialogFooter>
    </Modal>
  );
}
