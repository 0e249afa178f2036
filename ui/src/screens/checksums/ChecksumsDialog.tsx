// The five digests of one file, each with a copy button.
import { useEffect, useRef, useState } from "react";
import { invoke, type FileChecksums } from "../../api/commands";
import { DialogHeader, DialogBody, DialogFooter } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { display_name, format_size } from "../../helpers";
import "./ChecksumsDialog.css";

const ROWS: [keyof FileChecksums, string][] = [
  ["crc32", "CRC-32"],
  ["md5", "MD5"],
  ["sha256", "SHA-256"],
  ["sha512", "SHA-512"],
  ["blake3", "BLAKE3"],
];

export const COPY_MARK_MS = 1500;

interface Result {
  answer: FileChecksums | null;
  loading: boolean;
  error: string | null;
}

// Drawn only while open, and anew for each opening, so every opening
// computes afresh.
export function ChecksumsDialog({ filePath, onClose }: { filePath: string; onClose: () => void }) {
  const [result, setResult] = useState<Result>({ answer: null, loading: true, error: null });
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    // An answer that arrives after the dialog closed or moved on to another
    // file belongs to nobody.
    let stale = false;
    invoke("calculate_file_checksums", { path: filePath }).then(
      (answer) => {
        if (!stale) setResult({ answer, loading: false, error: null });
      },
      (error) => {
        if (!stale) setResult({ answer: null, loading: false, error: String(error) });
      },
    );
    return () => {
      stale = true;
    };
  }, [filePath]);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = (key: string, value: string) => {
    void navigator.clipboard?.writeText(value).catch(() => {});
    setCopied(key);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied((c) => (c === key ? null : c)), COPY_MARK_MS);
  };

  const { answer, loading, error } = result;
  return (
    <Modal title="File Checksums" onClose={onClose} testId="checksums-dialog" className="checksums-window">
      <DialogHeader
        icon={<div className="modal-win-badge">#️⃣</div>}
        title="File Checksums"
        subtitle={
          <span data-testid="checksums-subtitle">
            {display_name(filePath)}
            {answer && !loading && !error ? ` • ${format_size(answer.size)}` : ""}
          </span>
        }
        onClose={onClose}
      />
      <DialogBody>
        {loading && (
          <p className="ck-loading">Computing CRC-32, MD5, SHA-256, SHA-512, and BLAKE3 in a single pass...</p>
        )}
        {!loading && error !== null && (
          <div className="verification-error-card" data-testid="checksums-error">
            <div className="ck-error-title">Checksum Calculation Failed</div>
            <div className="ck-error-text">{error}</div>
          </div>
        )}
        {!loading &&
          error === null &&
          answer &&
          ROWS.map(([key, label]) => (
            <div className="ck-row" key={key} data-testid={`checksum-${key}`}>
              <span className="ck-label">{label}</span>
              <code className="ck-value">{String(answer[key])}</code>
              <button type="button" className="ck-copy" onClick={() => copy(key, String(answer[key]))}>
                {copied === key ? "✓ Copied" : "Copy"}
              </button>
            </div>
          ))}
      </DialogBody>
      <DialogFooter>
        <button type="button" className="modal-btn-cancel" onClick={onClose}>
          Close
        </button>
      </DialogFooter>
    </Modal>
  );
}
