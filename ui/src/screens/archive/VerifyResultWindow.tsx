// The result of a verification, over the main window.
import { useEffect, useRef } from "react";
import { format_size } from "../../helpers";
import { dialogs, set_dialog } from "../../state/dialogs";
import { useStore } from "../../state/store";
import { repair_archive_action } from "./operations";

export function VerifyResultWindow() {
  const v = useStore(dialogs).verify;
  const ok = useRef<HTMLButtonElement>(null);
  const open = v?.isOpen ?? false;
  useEffect(() => {
    if (open) ok.current?.focus();
  }, [open]);
  if (!v || !v.isOpen) return null;
  const close = () => set_dialog("verify", { ...v, isOpen: false });
  const vault = v.archiveName.toLowerCase().endsWith(".mrvn");
  const mended = v.valid ? (v.repairedChunks ?? 0) : 0;
  return (
    <div
      className="verify-backdrop"
      data-testid="verify-window"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div className="verify-window" role="dialog" aria-label="Verification result">
        <div className="verify-header">
          <span className={`verify-badge ${v.valid ? "ok" : "bad"}`}>{v.valid ? "✓" : "✕"}</span>
          <div className="verify-titles">
            <div className="verify-title">
              {v.valid ? "Archive Integrity Verified" : "Integrity Verification Failed"}
            </div>
            <div className="verify-name">{v.archiveName}</div>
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
                  ⚠️ {mended} damaged chunk(s) were rebuilt from Reed-Solomon parity. Every file reads back sound, but
                  the archive itself is damaged: repair it to write a sound copy.
                </div>
              ) : (
                <div className="verify-sound">✓ 100% Cryptographically Sound</div>
              )}
              <p>
                {vault
                  ? `All ${v.entries} files were checked against BLAKE3 cryptographic signatures. Deduplication chunks and self-healing parity records are intact.`
                  : `All ${v.entries} files were checked against archive structural headers with no CRC/decompression errors.`}
              </p>
              <p>Total uncompressed payload: {format_size(v.totalSize)}</p>
            </>
          ) : (
            <>
              <div className="verify-corrupt">⚠️ Data Corruption Detected</div>
              <p className="verify-error">
                {v.error || "The archive structure could not be verified or payload checksum failed."}
              </p>
            </>
          )}
        </div>
        <div className="verify-footer">
          {(!v.valid || mended > 0) && vault && (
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
      </div>
    </div>
  );
}
