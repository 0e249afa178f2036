// The dialog that packs a list of files and folders into one archive.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen_until_stopped, type PasswordStrength } from "../../api/commands";
import { MessageBanner, NO_MESSAGE, type Message } from "../../components/MessageBanner";
import { LEVEL, useKeyLayer } from "../../actions/keys";
import { Modal } from "../../dialogs/Modal";
import { create_store, useStore } from "../../state/store";
import {
  apply_progress,
  bar_width,
  display_name,
  join_path,
  parent_path,
  pick_archive,
  pick_folder,
} from "../../helpers";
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
import { useLeftOutLinks } from "./left_out_links";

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

const FORMAT_BUTTONS = [
  { ext: ".mrvn", badge: "Vault", color: "#2563eb", icon: "🔐" },
  { ext: ".zip", badge: "Universal", color: "#0891b2", icon: "🗜️" },
  { ext: ".7z", badge: "High Ratio", color: "#7c3aed", icon: "📦" },
  { ext: ".tar.br", badge: "Brotli", color: "#ea580c", icon: "📦" },
  { ext: ".tar.zst", badge: "Zstd", color: "#0d9488", icon: "📦" },
];

function FormatPitch({ format }: { format: string }) {
  switch (format) {
    case ".mrvn":
      return (
        <div className="format-pitch-banner format-pitch-mrvn">
          <span className="format-pitch-tag">NEXT-GEN VAULT</span>
          <span>
            <b>30% tighter compression</b> with <b>autonomous self-healing</b> that automatically repairs damaged files
            if your drive degrades, locked by <b>XChaCha20-Poly1305 encryption</b>.
          </span>
        </div>
      );
    case ".zip":
      return (
        <div className="format-pitch-banner format-pitch-zip">
          <span className="format-pitch-tag">UNIVERSAL</span>
          <span>
            <b>Universal Compatibility:</b> Opens natively on all Windows, macOS, iPhone, and Android devices without
            installing any software.
          </span>
        </div>
      );
    case ".7z":
      return (
        <div className="format-pitch-banner format-pitch-7z">
          <span className="format-pitch-tag">MAX ARCHIVE</span>
          <span>
            <b>Extreme LZMA2 Ratio:</b> Compresses large files and source code into the smallest possible file
            footprint.
          </span>
        </div>
      );
    case ".tar.br":
    case ".br":
      return (
        <div className="format-pitch-banner format-pitch-zip">
          <span className="format-pitch-tag">BROTLI STREAM</span>
          <span>
            <b>High-Density Brotli:</b> Modern web-grade compression ideal for source trees, text, and assets.
          </span>
        </div>
      );
    case ".tar.zst":
    case ".zst":
      return (
        <div className="format-pitch-banner format-pitch-zip">
          <span className="format-pitch-tag">ZSTANDARD</span>
          <span>
            <b>Ultra-Fast Zstd:</b> Multi-platform Linux/macOS standard combining high compression with blazing
            decompression speed.
          </span>
        </div>
      );
    default:
      return null;
  }
}

const STRENGTH = [
  { label: "Very Weak", color: "" },
  { label: "Weak", color: "#ef4444" },
  { label: "Fair", color: "#f97316" },
  { label: "Strong", color: "#eab308" },
  { label: "Very Strong", color: "#22c55e" },
];

function StrengthMeter({ strength }: { strength: PasswordStrength }) {
  const raw = typeof strength.score === "number" ? strength.score : 0;
  const score = Math.min(4, Math.max(0, Math.round(raw)));
  const { label, color } = STRENGTH[score];
  return (
    <div className="strength-meter" data-testid="strength-meter" data-score={score}>
      <div className="strength-bars">
        {[1, 2, 3, 4].map((i) => (
          <span key={i} className="strength-bar" style={i <= score ? { background: color } : undefined} />
        ))}
      </div>
      <div className="strength-text">
        Strength: <b>{label}</b> (crack time: {String(strength.crack_time ?? "")})
      </div>
    </div>
  );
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
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(NO_MESSAGE);
  const [progress, setProgress] = useState({ percent: 0, stage: "" });
  // Progress events name no operation: only those that arrive while our own
  // call runs are ours (a conversion reports under the same name).
  const running = useRef(false);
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
      setProgress({ percent: 0, stage: "" });
    }
  }

  useEffect(() => () => clearTimeout(successTimer.current), []);
  const leftOutLinks = useLeftOutLinks(isOpen);

  useEffect(() => {
    if (!isOpen) return;
    return listen_until_stopped("compress_progress", (payload) => {
      if (running.current) setProgress((p) => apply_progress(p, payload));
    });
  }, [isOpen]);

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
  }, [busy, onClose]);

  const submit = async () => {
    const problem = submit_problem(fields, items, vaultMode);
    if (problem) {
      setMessage({ text: problem, type: "error" });
      return;
    }
    setBusy(true);
    setProgress({ percent: 0, stage: "Preparing compression engine..." });
    const sent = output;
    running.current = true;
    leftOutLinks.clear();
    try {
      await invoke("compress_files", { inputs: items, output: sent, options: compression_options(fields) }).finally(
        () => {
          running.current = false;
        },
      );
      setProgress({ percent: 100, stage: "Archive created successfully!" });
      setMessage({ text: "Archive created successfully!", type: "success" });
      successTimer.current = setTimeout(() => {
        onSuccess(sent);
        leftOutLinks.show();
        onClose();
      }, 500);
    } catch (error) {
      const text = String(error);
      if (text.toLowerCase().includes("cancel")) setMessage({ text: "Compression cancelled by user.", type: "info" });
      else setMessage({ text: `Compression failed: ${text}`, type: "error" });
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
  const pitchClass = !passwordCapable ? " security-row-dimmed" : "";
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
        <div className="modal-win-header">
          <img src="/icons/cg_header_logo.png" alt="Morvane" className="compress-logo" />
          <div className="compress-titles">
            <div className="compress-title">{vaultMode ? "Create Morvane Vault" : "Create Archive"}</div>
            <div className="compress-subtitle">
              {vaultMode
                ? "Encrypted container with Zero-Knowledge metadata shield & Argon2id"
                : "Pack files with modern compression & security"}
            </div>
          </div>
          {n > 0 && (
            <span className="compress-count-chip" data-testid="compress-count">
              {n}
              {n === 1 ? " item" : " items"} selected
            </span>
          )}
          <button className="compress-close" title="Close (Esc)" onClick={() => void cancel()}>
            ✕
          </button>
        </div>
        <div className="modal-win-body">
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
          <div className="compress-group">
            <div className="compress-group-title">Archive Format</div>
            <div className="compress-group-hint">Choose vault protection or universal compatibility</div>
            <div className="format-bar" role="group" aria-label="Archive Format">
              {FORMAT_BUTTONS.map((b) => (
                <button
                  key={b.ext}
                  className={`format-button${format === b.ext ? " active" : ""}`}
                  style={format === b.ext ? { borderColor: b.color, color: b.color } : undefined}
                  data-testid={`format-${b.ext}`}
                  disabled={busy}
                  onClick={() => chooseFormat(b.ext)}
                >
                  <span aria-hidden="true">{b.icon}</span> {b.ext}
                  <span className="format-badge">{b.badge}</span>
                </button>
              ))}
            </div>
            <FormatPitch format={format} />
          </div>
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
            <div className="compress-panel">
              <div className="compress-panel-title">🛡️ Security &amp; Protection</div>
              <div className="security-row">
                <label className="switch">
                  <input
                    type="checkbox"
                    data-testid="compress-ecc"
                    checked={eccShown}
                    disabled={busy || !vaultFormat}
                    onChange={(e) => setEccOn(e.target.checked)}
                  />
                </label>
                <div>
                  <div className="security-title">
                    Auto-Repair Protection (Reed-Solomon Parity)
                    {eccShown && <span className="ecc-badge">ACTIVE ({eccLevel === "low" ? "+25%" : "+100%"})</span>}
                  </div>
                  <div className="security-desc">
                    {!vaultFormat
                      ? "Self-healing is exclusive to .mrvn format (standard ZIP does not support recovery)."
                      : eccShown
                        ? eccLevel === "low"
                          ? "Parity rebuilds scattered damage: up to 2 of the 8 two-byte columns of each chunk (+25% size). A burst of 16 bytes or more, such as a bad sector, is not repaired at this level."
                          : "Parity rebuilds any damage to a chunk's data, bursts such as a bad sector included, while the chunk's own parity record is intact (+100% size)."
                        : "Disabled: pure compression with zero parity overhead (smallest archive size)."}
                  </div>
                  {eccShown && (
                    <div className="ecc-pills">
                      <button
                        className={`ecc-pill${eccLevel === "low" ? " active" : ""}`}
                        title="Standard Shield adds 25% Reed-Solomon parity records (e.g. 254 MB -> ~318 MB)"
                        disabled={busy}
                        onClick={() => setEccLevel("low")}
                      >
                        ✓ Standard Shield (+25% Parity)
                      </button>
                      <button
                        className={`ecc-pill${eccLevel === "high" ? " active" : ""}`}
                        data-testid="ecc-high"
                        title="Maximum Armor adds 100% Reed-Solomon parity records for mission-critical archiving (e.g. 254 MB -> ~508 MB)"
                        disabled={busy}
                        onClick={() => setEccLevel("high")}
                      >
                        Maximum Armor (+100% Parity)
                      </button>
                    </div>
                  )}
                </div>
              </div>
              <div className={`security-row${pitchClass}`}>
                <label className="switch">
                  <input
                    type="checkbox"
                    data-testid="compress-protect"
                    checked={protectShown}
                    disabled={busy || !passwordCapable}
                    onChange={(e) => {
                      setProtect(e.target.checked);
                      if (!e.target.checked) setPassword("");
                    }}
                  />
                </label>
                <div className="security-body">
                  <div className="security-title">Password Encryption</div>
                  <div className="security-desc">
                    {vaultFormat
                      ? "Shield files & metadata with Argon2id + XChaCha20-Poly1305"
                      : format === ".zip"
                        ? "Standard AES-256 ZIP encryption"
                        : "Password protection is supported for .mrvn and .zip archives"}
                  </div>
                  {protectShown && (
                    <>
                      <div className="password-row">
                        <input
                          name="password"
                          data-testid="compress-password"
                          type={showPassword ? "text" : "password"}
                          autoComplete="new-password"
                          placeholder={vaultMode ? "Set a strong vault master password..." : "Enter strong password..."}
                          value={password}
                          autoFocus
                          disabled={busy}
                          onChange={(e) => setPassword(e.target.value)}
                        />
                        <button onClick={() => setShowPassword((v) => !v)}>{showPassword ? "Hide" : "Show"}</button>
                      </div>
                      {strength && password !== "" && <StrengthMeter strength={strength} />}
                    </>
                  )}
                </div>
              </div>
            </div>
          </div>
          <MessageBanner message={message} />
          {busy && (
            <div className="progress-strip" data-testid="compress-progress">
              <div className="progress-labels">
                <span data-testid="compress-stage">{progress.stage || "Compressing archive package..."}</span>
                <span data-testid="compress-percent">{Math.round(progress.percent)}%</span>
              </div>
              <div className="progress-track">
                <div className="progress-fill" style={{ width: `${bar_width(progress.percent)}%` }} />
              </div>
            </div>
          )}
        </div>
        <div className="modal-win-footer">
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
        </div>
      </div>
    </Modal>
  );
}
