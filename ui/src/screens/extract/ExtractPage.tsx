// The page that extracts one archive, whole or a chosen set of entries.
import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { invoke, listen_until_stopped, type ArchiveListEntry } from "../../api/commands";
import { LEVEL, useKeyLayer } from "../../actions/keys";
import { MessageBanner, NO_MESSAGE, type Message } from "../../components/MessageBanner";
import { apply_progress, bar_width, display_name, format_size, is_executable_name, pick_folder } from "../../helpers";
import {
  base_name,
  extract_in_turn,
  extracted_folder,
  extraction_failure,
  extraction_options,
  extraction_outcome,
  format_style,
  initial_paths,
  listing_failure,
  new_operation_id,
  queue_outcome,
  queued_jobs,
  same_directory,
  selected_items,
  type ExtractInputs,
  type FormatIcon,
} from "./extract_logic";
import { OverwriteQuestionDialog } from "./OverwriteQuestion";
import "./extract.css";

const ICONS: Record<FormatIcon, string> = { vault: "🔐", zip: "🗜️", "7z": "📦", tar: "🧱", compressed: "🗃️" };

const ACTIVE_CONTROLS = "input, textarea, select, button, a, [contenteditable=''], [contenteditable='true']";

export function ExtractPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const state = (location.state ?? {}) as ExtractInputs;
  const autoStart = state.autoStart === true;
  const items = selected_items(state);
  const queue = autoStart ? queued_jobs(state) : [];
  const currentDir = typeof state.currentDir === "string" ? state.currentDir : "";

  const [archivePath, setArchivePath] = useState(() => initial_paths(state).archive);
  const [outputDir, setOutputDir] = useState(() => initial_paths(state).output);
  const [seenArchive, setSeenArchive] = useState(archivePath);
  const named = initial_paths(state);
  if (named.archive !== seenArchive) {
    setSeenArchive(named.archive);
    setArchivePath(named.archive);
    setOutputDir(named.output);
  }
  const [smartUnpack, setSmartUnpack] = useState(true);
  const [needPassword, setNeedPassword] = useState(false);
  const [password, setPassword] = useState("");
  const [entries, setEntries] = useState<ArchiveListEntry[]>([]);
  const [busy, setBusy] = useState(false);
  // An extraction the back end is still running, cancelled or not: a second
  // one would write into the same folder at the same time.
  const [extracting, setExtracting] = useState(false);
  const [message, setMessage] = useState<Message>(NO_MESSAGE);
  const [progress, setProgress] = useState({ percent: 0, stage: "" });
  // The run under way, whose questions about files already there we answer.
  const [operationId, setOperationId] = useState<string | null>(null);
  // Progress events name no operation: only those that arrive while our own
  // call runs are ours (a conversion reads its source under the same name).
  const running = useRef(false);
  const autoStarted = useRef(false);
  const cancelled = useRef(false);
  const queueRan = useRef(false);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const passwordField = useRef<HTMLInputElement>(null);
  const outputField = useRef<HTMLInputElement>(null);
  const page = useRef<HTMLDivElement>(null);

  useEffect(() => {
    outputField.current?.focus();
    return () => clearTimeout(leaveTimer.current);
  }, []);

  useEffect(() => {
    return listen_until_stopped("extract_progress", (payload) => {
      if (running.current) setProgress((p) => apply_progress(p, payload));
    });
  }, []);

  const focusPassword = () => setTimeout(() => passwordField.current?.focus(), 100);

  const close_app = () => {
    invoke("close_app").catch(() => window.close());
  };
  const leave = () => {
    if (autoStart) close_app();
    else navigate(-1);
  };

  const list = async (path: string, pw: string | null) => {
    if (path.trim() === "") return;
    setBusy(true);
    try {
      const answer = await invoke("list_archive", { archivePath: path, password: pw });
      setEntries(Array.isArray(answer) ? answer : []);
      // A password that now opens the archive ends the complaint about the
      // last one.
      setMessage(NO_MESSAGE);
    } catch (error) {
      const { message, wantsPassword } = listing_failure(String(error));
      setMessage(message);
      if (wantsPassword) {
        setNeedPassword(true);
        focusPassword();
      }
    }
    setBusy(false);
  };
  const sentPassword = needPassword && password !== "" ? password : null;
  const relist = () => void list(archivePath, sentPassword);

  // Several archives from the desktop: each in turn, then one account of
  // those that were not extracted. The window stays open when any failed.
  const extractAll = async () => {
    const jobs = [{ archivePath, outputDir }, ...queue];
    cancelled.current = false;
    setBusy(true);
    setExtracting(true);
    const failures = await extract_in_turn(
      jobs,
      async (job, index) => {
        setArchivePath(job.archivePath);
        setOutputDir(job.outputDir);
        setProgress((p) => ({ ...p, percent: 0 }));
        setMessage({ text: `Extracting archive ${index + 1} of ${jobs.length}...`, type: "info" });
        running.current = true;
        const id = new_operation_id();
        setOperationId(id);
        try {
          const answer = await invoke("extract_archive", {
            archivePath: job.archivePath,
            outputDir: job.outputDir,
            options: extraction_options("", false, false, true, [], id),
          });
          return extraction_outcome(answer ?? {});
        } finally {
          running.current = false;
          setOperationId(null);
        }
      },
      () => cancelled.current,
    );
    setProgress((p) => ({ ...p, percent: 100 }));
    const outcome = queue_outcome(jobs.length, failures);
    setMessage(outcome);
    if (outcome.type === "success") leaveTimer.current = setTimeout(leave, 1800);
    setBusy(false);
    setExtracting(false);
  };

  const extract = async () => {
    // The queue runs once; afterwards the page extracts what it shows.
    if (queue.length > 0 && !queueRan.current) {
      queueRan.current = true;
      return extractAll();
    }
    if (archivePath.trim() === "" || outputDir.trim() === "") {
      setMessage({ text: "Specify both archive path and output destination", type: "error" });
      return;
    }
    setBusy(true);
    setExtracting(true);
    setProgress((p) => ({ ...p, percent: 0 }));
    setMessage({ text: "Extracting files...", type: "info" });
    running.current = true;
    cancelled.current = false;
    const id = new_operation_id();
    setOperationId(id);
    try {
      const answer = await invoke("extract_archive", {
        archivePath,
        outputDir,
        options: extraction_options(password, needPassword, smartUnpack, autoStart, items, id),
      }).finally(() => {
        running.current = false;
        setOperationId(null);
      });
      setProgress((p) => ({ ...p, percent: 100 }));
      const outcome = extraction_outcome(answer ?? {});
      setMessage(outcome);
      if (outcome.type === "success") leaveTimer.current = setTimeout(leave, autoStart ? 1800 : 1000);
    } catch (error) {
      const { message, wantsPassword } = extraction_failure(String(error));
      // Stopped by the user: the page already says so.
      setMessage(cancelled.current ? { text: "Extraction cancelled", type: "info" } : message);
      if (wantsPassword) {
        setNeedPassword(true);
        focusPassword();
      }
    }
    setBusy(false);
    setExtracting(false);
  };

  const cancel = async () => {
    if (!busy) {
      leave();
      return;
    }
    cancelled.current = true;
    try {
      await invoke("cancel_operation");
    } catch (error) {
      console.error("cancel_operation failed:", error);
    }
    setMessage({ text: "Extraction cancelled", type: "info" });
    setBusy(false);
  };

  const extractRef = useRef(extract);
  const listRef = useRef(list);
  const idle = !busy && !extracting;
  useEffect(() => {
    extractRef.current = extract;
    listRef.current = list;
  });

  // The listing runs on arrival and whenever the archive changes; under
  // autoStart the extraction runs instead, once.
  const listed = useRef<string | null>(null);
  useEffect(() => {
    if (autoStart) {
      if (!autoStarted.current && archivePath !== "" && outputDir !== "") {
        autoStarted.current = true;
        void Promise.resolve().then(extractRef.current);
      }
      return;
    }
    if (listed.current === archivePath) return;
    listed.current = archivePath;
    void Promise.resolve().then(() => listRef.current(archivePath, null));
  });
  useKeyLayer({
    level: LEVEL.page,
    root: page,
    actions: [
      { id: "cancel", label: "Cancel", keys: [{ key: "Escape" }], place: "anywhere", perform: () => void cancel() },
      {
        id: "extract",
        label: "Extract",
        keys: [{ key: "Enter" }],
        // From the destination field too, as a dialog's main field does.
        place: (target) =>
          target === outputField.current || !(target instanceof Element && target.closest(ACTIVE_CONTROLS)),
        enabled: () => idle,
        perform: () => void extract(),
      },
    ],
  });

  const { color, icon } = format_style(archivePath);
  const total = entries.reduce((sum, e) => sum + (e.size || 0), 0);
  const risky = entries.filter((e) => is_executable_name(e.path));
  const wrongPassword = message.text.toLowerCase().includes("incorrect password");
  const canExtract = idle && archivePath.trim() !== "" && outputDir.trim() !== "";

  return (
    <div className="compact-dialog-shell" data-testid="extract-page" ref={page}>
      <div className="compact-dialog-card">
        <div className="extract-header">
          <span className="extract-format-icon" aria-hidden="true">
            {ICONS[icon]}
          </span>
          <span className="extract-title">Extract Archive</span>
          <span className="dialog-header-count" data-testid="extract-archive" style={{ color, borderColor: color }}>
            {archivePath === "" ? "Archive" : display_name(archivePath)}
          </span>
          <button className="extract-close" title="Cancel (Esc)" onClick={leave}>
            ✕
          </button>
        </div>
        <div className="extract-body">
          <div className="extract-destination">
            <div className="extract-label">
              Extract To (Destination Folder) <span className="extract-note">Files will be unpacked here</span>
            </div>
            <div className="extract-output-row">
              <input
                ref={outputField}
                data-testid="extract-output"
                value={outputDir}
                placeholder="/path/to/extracted/folder"
                onChange={(e) => setOutputDir(e.target.value)}
              />
              <button
                title="Browse for folder"
                onClick={async () => {
                  const folder = await pick_folder(outputDir || currentDir);
                  if (folder) setOutputDir(folder);
                }}
              >
                📁 Browse...
              </button>
            </div>
            <div className="extract-quick">
              <button
                data-testid="extract-same-dir"
                onClick={() => {
                  const folder = same_directory(archivePath);
                  if (folder) setOutputDir(folder);
                }}
              >
                Same Directory
              </button>
              <button
                data-testid="extract-subfolder"
                onClick={() => archivePath !== "" && setOutputDir(extracted_folder(archivePath))}
              >
                New Subfolder
              </button>
            </div>
          </div>
          <div className="extract-options">
            <label className="extract-check">
              <input
                type="checkbox"
                data-testid="extract-smart"
                checked={smartUnpack}
                onChange={(e) => setSmartUnpack(e.target.checked)}
              />
              <span aria-hidden="true">🛡️</span>
              <span>
                <b>Smart Unpack (Anti-Zip Bomb Protection)</b>
                <span className="extract-note">
                  If the archive contains loose files at root, automatically isolates them into a dedicated folder to
                  prevent desktop clutter.
                </span>
              </span>
            </label>
            <hr />
            <label className="extract-check">
              <input
                type="checkbox"
                data-testid="extract-need-password"
                checked={needPassword}
                onChange={(e) => {
                  setNeedPassword(e.target.checked);
                  if (!e.target.checked) setPassword("");
                }}
              />
              <span>Archive requires password</span>
            </label>
            {needPassword && (
              <div className="extract-password-row">
                <input
                  ref={passwordField}
                  type="password"
                  data-testid="extract-password"
                  className={wrongPassword ? "password-wrong" : undefined}
                  placeholder="Enter decryption password"
                  value={password}
                  autoComplete="off"
                  onChange={(e) => setPassword(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key !== "Enter") return;
                    e.preventDefault();
                    relist();
                  }}
                />
                {entries.length === 0 && (
                  <button data-testid="extract-unlock" onClick={relist}>
                    Unlock &amp; Inspect
                  </button>
                )}
              </div>
            )}
          </div>
          {risky.length > 0 && (
            <div className="security-alert-box" data-testid="extract-security-alert">
              <div className="security-alert-title">
                ⚠️ Security Alert: {risky.length} executable or script payload(s) detected
              </div>
              <div>
                Contains potentially executable files:{" "}
                {risky.slice(0, 3).map((e, i) => (
                  <span key={e.path}>
                    {i > 0 && ", "}
                    <b>{base_name(e.path)}</b>
                  </span>
                ))}
                . Exercise caution when running.
              </div>
            </div>
          )}
          <div className="extract-contents">
            <div className="extract-contents-head">
              <span>Archive Contents ({entries.length} items)</span>
              <span>Total: {format_size(total)}</span>
            </div>
            <div className="extract-table-scroll">
              <table className="entries-table" data-testid="extract-entries">
                <tbody>
                  {entries.length === 0 ? (
                    <tr>
                      <td colSpan={2} className="extract-empty">
                        {busy ? "Scanning archive..." : "No files listed"}
                      </td>
                    </tr>
                  ) : (
                    entries.map((e, i) => {
                      const exe = is_executable_name(e.path);
                      return (
                        <tr key={`${i}:${e.path}`} className={exe ? "risky-row" : undefined}>
                          <td className="extract-entry-path">
                            {exe ? "⚠️ " : "📄 "}
                            {exe ? <b>{e.path}</b> : e.path}
                            {exe && <span className="risk-badge">Executable</span>}
                          </td>
                          <td className="extract-entry-size">{format_size(e.size)}</td>
                        </tr>
                      );
                    })
                  )}
                </tbody>
              </table>
            </div>
          </div>
          <MessageBanner message={message} />
          <OverwriteQuestionDialog operationId={operationId} onCancel={() => void cancel()} />
          {busy && (
            <div className="progress-strip" data-testid="extract-progress">
              <div className="progress-labels">
                <span data-testid="extract-stage">{progress.stage || "Extracting files from archive..."}</span>
                <span data-testid="extract-percent">{Math.round(progress.percent)}%</span>
              </div>
              <div className="progress-track">
                <div
                  className="progress-fill"
                  style={{ width: `${bar_width(progress.percent)}%`, background: color }}
                />
              </div>
            </div>
          )}
        </div>
        <div className="extract-footer">
          <div className="extract-footer-note" data-testid="extract-footer-note">
            {items.length > 0 ? (
              <b className="extract-selected-note">Extracting {items.length} selected item(s)</b>
            ) : entries.length > 0 ? (
              `${entries.length} files (${format_size(total)})`
            ) : null}
          </div>
          <button className="modal-btn-cancel" data-testid="extract-cancel" onClick={() => void cancel()}>
            {busy ? "Cancel Operation" : "Cancel"} <span className="modal-key-hint">Esc</span>
          </button>
          <button
            className="modal-btn-primary"
            data-testid="extract-submit"
            style={canExtract ? { background: color, borderColor: color } : undefined}
            disabled={!canExtract}
            onClick={() => void extract()}
          >
            {busy ? "Extracting..." : "Extract"} <span className="modal-key-hint">↵ Enter</span>
          </button>
        </div>
      </div>
    </div>
  );
}
