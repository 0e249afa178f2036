// The dialog that packs a list of files and folders into one archive.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type PasswordStrength } from "../../api/commands";
import { error_kind } from "../../bridge";
import { MessageBanner, NO_MESSAGE } from "../../components/MessageBanner";
import { ProgressStrip } from "../../components/ProgressStrip";
import { DialogBody, DialogFeedback, DialogFooter, DialogHeader } from "../../dialogs/DialogParts";
import { LEVEL, useKeyLayer } from "../../actions/keys";
import { Modal } from "../../dialogs/Modal";
import { write_or_ask } from "../../dialogs/replace";
import { NO_PROGRESS, useOperation } from "../../dialogs/useOperation";
import { create_store, useStore } from "../../state/store";
import { display_name, join_path, parent_path, pick_archive, pick_folder } from "../../helpers";
import {
  compression_options,
  default_output_name,
  format_method,
  format_of,
  is_password_capable,
  is_vault_format,
  SPLIT_PRESETS,
  submit_problem,
  switch_format,
  TILES,
  type EccLevel,
  type SplitPreset,
  type Tile,
} from "./compress_logic";
import "./compress.css";
import { FormatPicker } from "./FormatPicker";
import { useLeftOutLinks } from "./left_out_links";
import { SecurityPanel } from "./SecurityPanel";

// Shown when the user stopped the compression: nothing failed.
const COMPRESSION_CANCELLED = "Compression cancelled by user.";

const kept = {
  tile: create_store<Tile>("balanced"),
  split: create_store<SplitPreset>("none"),
  showPassword: create_store(false),
};

export interface CompressDialogProps {
  isOpen: boolean;
  selectedFiles: string[];
  currentDir: string;
  vaultMode?: boolean;
  onClose: () => void;
  onSuccess: (output: string) => void;
}

const is_enter_target = (target: EventTarget | null, panel: HTMLElement | null) => {
  if (!(target instanceof HTMLElement) || target === document.body || target === panel) return true;
  if (target instanceof HTMLInputElement) return target.name !== "password";
  return false;
};

export function CompressDialog({
  isOpen,
  selectedFiles,
  currentDir,
  vaultMode = false,
  onClose,
  onSuccess,
}: CompressDialogProps) {
  // Kept between openings, even when the opener unmounts the dialog.
  const tile = useStore(kept.tile);
  const split = useStore(kept.split);
  const showPassword = useStore(kept.showPassword);
  const setTile = kept.tile.set;
  const setSplit = kept.split.set;
  const setShowPassword = kept.showPassword.set;
  // Set at each opening.
  const [items, setItems] = useState<string[]>([]);
  const [output, setOutput] = useState("");
  const [gitignore, setGitignore] = useState(false);
  const [eccOn, setEccOn] = useState(true);
  const [eccLevel, setEccLevel] = useState<EccLevel>("low");
  const [protect, setProtect] = useState(vaultMode);
  const [password, setPassword] = useState("");
  const [strength, setStrength] = useState<PasswordStrength | null>(null);
  const { busy, setBusy, progress, setProgress, message, setMessage, run } = useOperation("compress_progress", isOpen);
  const strengthCall = useRef(0);
  const successTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const panel = useRef<HTMLDivElement>(null);

  // The fields set at each opening are set again when the dialog opens and
  // when its inputs change while it is open.
  const openKey = isOpen ? JSON.stringify([selectedFiles, currentDir, vaultMode]) : null;
  const [seenKey, setSeenKey] = useState<string | null>(null);
  if (openKey !== seenKey) {
    setSeenKey(openKey);
    if (openKey !== null) {
      setItems(selectedFiles);
      setOutput(default_output_name(selectedFiles, currentDir, ".mrvn"));
      setGitignore(false);
      setEccOn(true);
      setEccLevel("low");
      setProtect(vaultMode);
      setPassword("");
      setStrength(null);
      setBusy(false);
      setMessage(NO_MESSAGE);
      setProgress(NO_PROGRESS);
    }
  }

  useEffect(() => () => clearTimeout(successTimer.current), []);
  const leftOutLinks = useLeftOutLinks(isOpen);

  // Only the answer to the latest call counts.
  useEffect(() => {
    const call = ++strengthCall.current;
    if (!isOpen || !protect || password === "") return;
    invoke("check_password_strength", { password }).then(
      (answer) => {
        if (call === strengthCall.current) setStrength(answer);
      },
      () => {},
    );
  }, [isOpen, protect, password]);

  const format = format_of(output);
  const vaultFormat = is_vault_format(format);
  const method = format_method(format);
  const passwordCapable = is_password_capable(format);
  const fields = { output, tile, split, gitignore, eccOn, eccLevel, protect, password };

  const cancel = useCallback(async () => {
    if (!busy) {
      onClose();
      return;
    }
    try {
      await invoke("cancel_compression");
      setMessage({ text: "Cancelling compression...", type: "info" });
      setProgress((p) => ({ ...p, stage: "Cancelling..." }));
    } catch (error) {
      console.error("cancel_compression failed:", error);
    }
  }, [busy, onClose, setMessage, setProgress]);

  const submit = async () => {
    const problem = submit_problem(fields, items, vaultMode);
    if (problem) {
      setMessage({ text: problem, type: "error" });
      return;
    }
    setBusy(true);
    setProgress({ percent: 0, stage: "Preparing compression engine..." });
    const sent = output;
    try {
      const written = await run((operation) => {
        leftOutLinks.clear(operation);
        return write_or_ask(sent, (overwrite) =>
          invoke("compress_files", {
            inputs: items,
            output: sent,
            options: compression_options(fields),
            overwrite,
            operationId: operation,
          }),
        );
      });
      if (written === null) {
        setProgress(NO_PROGRESS);
        setMessage({ text: "Nothing written: the existing file was kept.", type: "info" });
        setBusy(false);
        return;
      }
      setProgress({ percent: 100, stage: "Archive created successfully!" });
      setMessage({ text: "Archive created successfully!", type: "success" });
      successTimer.current = setTimeout(() => {
        onSuccess(sent);
        leftOutLinks.show();
        onClose();
      }, 500);
    } catch (error) {
      if (error_kind(error) === "cancelled") setMessage({ text: COMPRESSION_CANCELLED, type: "info" });
      else setMessage({ text: `Compression failed: ${error}`, type: "error" });
      setBusy(false);
    }
  };
  // Escape cancels wherever the focus is (a button disabled by the work under
  // way drops it on the page); Enter submits from a field or from nothing.
  useKeyLayer({
    level: LEVEL.dialog,
    exclusive: true,
    root: panel,
    active: () => isOpen,
    actions: [
      { id: "cancel", label: "Cancel", keys: [{ key: "Escape" }], place: "anywhere", perform: () => void cancel() },
      {
        id: "create",
        label: "Create",
        keys: [{ key: "Enter" }],
        place: (target) => is_enter_target(target, panel.current),
        enabled: () => !busy,
        perform: () => void submit(),
      },
    ],
  });

  if (!isOpen) return null;

  const chooseFormat = (ext: string) => {
    setOutput(switch_format(output, ext, items, currentDir));
    if (ext !== ".mrvn" && ext !== ".zip") {
      setProtect(false);
      setPassword("");
    }
  };

  const browse = async () => {
    const start = /[\\/]/.test(output) ? (parent_path(output) ?? currentDir) : currentDir;
    const folder = await pick_folder(start);
    if (!folder) return;
    setOutput(join_path(folder, output === "" ? `archive${format}` : display_name(output)));
  };

  const selectFile = async () => {
    const file = await pick_archive(currentDir);
    if (!file) return;
    setItems([file]);
    setOutput(default_output_name([file], currentDir, format));
  };

  const n = items.length;
  const plural = (word: string) => (n === 1 ? word : `${word}s`);
  const protectShown = passwordCapable && protect;
  const eccShown = eccOn && vaultFormat;

  return (
    <Modal
      title={vaultMode ? "Create Morvane Vault" : "Create Archive"}
      onClose={cancel}
      testId="compress-dialog"
      className="compress-window"
    >
      <div ref={panel} className="compress-dialog">
        <DialogHeader
          icon={<img src="/icons/cg_header_logo.png" alt="" className="compress-logo" />}
          title={vaultMode ? "Create Morvane Vault" : "Create Archive"}
          subtitle={
            vaultMode
              ? "Encrypted container with Zero-Knowledge metadata shield & Argon2id"
              : "Pack files with modern compression & security"
          }
          extra={
            n > 0 && (
              <span className="compress-count-chip" data-testid="compress-count">
                {n}
                {n === 1 ? " item" : " items"} selected
              </span>
            )
          }
          closeTitle="Close (Esc)"
          onClose={() => void cancel()}
        />
        <DialogBody>
          {n === 0 && (
            <div className="compress-warning" data-testid="compress-no-files">
              <span>⚠️ No files selected yet. Pick a file or folder to compress:</span>
              <button onClick={() => void selectFile()} disabled={busy}>
                📁 Select File...
              </button>
            </div>
          )}
          {vaultMode && (
            <div className="compress-vault-notice">
              🛡️ <b>Morvane Secure Vault Mode:</b> Filenames, directory hierarchy, and file contents will be completely
              encrypted using <b>Argon2id + XChaCha20-Poly1305</b> with self-healing parity. Please set a Master
              Password below.
            </div>
          )}
          <div className="compress-group">
            <div className="compress-group-title">Archive Name &amp; Location</div>
            <div className="compress-group-hint">Where the compressed archive will be saved</div>
            <div className="compress-output-row">
              <input
                className="compress-output"
                data-testid="compress-output"
                value={output}
                placeholder="archive.mrvn"
                data-autofocus
                disabled={busy}
                onChange={(e) => setOutput(e.target.value)}
              />
              <button title="Browse destination folder" onClick={() => void browse()} disabled={busy}>
                📁 Browse...
              </button>
            </div>
          </div>
          <FormatPicker format={format} disabled={busy} onChoose={chooseFormat} />
          <div className="compress-panels">
            <div className="compress-panel">
              {vaultFormat ? (
                <>
                  <div className="compress-panel-title">⚡ Compression Level</div>
                  <div className="compression-tiles">
                    {TILES.map((t) => (
                      <button
                        key={t.id}
                        className={`compression-tile${tile === t.id ? " active" : ""}`}
                        data-testid={`tile-${t.id}`}
                        disabled={busy}
                        onClick={() => setTile(t.id)}
                      >
                        <b>{t.label}</b>
                        <span>{t.description}</span>
                      </button>
                    ))}
                  </div>
                </>
              ) : method !== null ? (
                <>
                  <div className="compress-panel-title">⚡ Compression Method</div>
                  <div className="compression-method" data-testid="compress-method">
                    {method}
                  </div>
                </>
              ) : null}
              <label className="compress-field">
                Split into Volumes
                <select
                  data-testid="compress-split"
                  value={split}
                  disabled={busy}
                  onChange={(e) => setSplit(e.target.value as SplitPreset)}
                >
                  {SPLIT_PRESETS.map((p) => (
                    <option key={p.value} value={p.value}>
                      {p.text}
                    </option>
                  ))}
                </select>
              </label>
              <label className="compress-check">
                <input
                  type="checkbox"
                  data-testid="compress-gitignore"
                  checked={gitignore}
                  disabled={busy}
                  onChange={(e) => setGitignore(e.target.checked)}
                />
                Respect <code>.gitignore</code> (skip build/temp files)
              </label>
            </div>
            <SecurityPanel
              busy={busy}
              format={format}
              vaultFormat={vaultFormat}
              vaultMode={vaultMode}
              passwordCapable={passwordCapable}
              eccShown={eccShown}
              eccLevel={eccLevel}
              setEccOn={setEccOn}
              setEccLevel={setEccLevel}
              protectShown={protectShown}
              setProtect={setProtect}
              password={password}
              setPassword={setPassword}
              showPassword={showPassword}
              toggleShowPassword={() => setShowPassword((v) => !v)}
              strength={strength}
            />
          </div>
        </DialogBody>
        <DialogFeedback>
          <MessageBanner message={message} />
          {busy && <ProgressStrip progress={progress} idleStage="Compressing archive package..." testId="compress" />}
        </DialogFeedback>
        <DialogFooter>
          <div className="compress-footer-note" data-testid="compress-footer-note">
            {busy ? (
              progress.stage || "Working..."
            ) : vaultMode ? (
              <>
                Sealing <b>{n}</b> {plural("file")} inside <b>Morvane Secure Vault</b>
              </>
            ) : n > 0 ? (
              <>
                Ready to compress <b>{n}</b> {plural("file")} into <b>{format}</b>
              </>
            ) : (
              "Select files to compress above"
            )}
          </div>
          <button className="modal-btn-cancel" data-testid="compress-cancel" onClick={() => void cancel()}>
            {busy ? (
              "Cancel Operation"
            ) : (
              <>
                Cancel <span className="modal-key-hint">Esc</span>
              </>
            )}
          </button>
          <button
            className="modal-btn-primary"
            data-testid="compress-submit"
            disabled={busy}
            onClick={() => void submit()}
          >
            {busy ? "Compressing..." : vaultMode ? "Create Secure Vault" : "Create Archive"}
            {!busy && <span className="modal-key-hint">↵ Enter</span>}
          </button>
        </DialogFooter>
      </div>
    </Modal>
  );
}
