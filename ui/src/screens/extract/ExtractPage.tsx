// The page that extracts one archive, whole or a chosen set of entries.
import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { invoke, type ArchiveListEntry } from "../../api/commands";
import { is_vault_name } from "../../api/formats";
import { MessageBanner, NO_MESSAGE } from "../../components/MessageBanner";
import { ProgressStrip } from "../../components/ProgressStrip";
import { useOperation } from "../../dialogs/useOperation";
import { archive_files } from "../../state/selectors";
import { display_name, format_size } from "../../helpers";
import { count_text } from "../../i18n/plural";
import { LEVEL, useKeyLayer, with_shortcut } from "../../actions/keys";
import {
  extract_in_turn,
  EXTRACTION_CANCELLED,
  INCORRECT_PASSWORD,
  extraction_failure,
  extraction_options,
  extraction_outcome,
  format_style,
  initial_paths,
  listing_failure,
  queue_outcome,
  queued_jobs,
  selected_items,
  type ExtractInputs,
  type FormatIcon,
} from "./extract_logic";
import { OverwriteQuestionDialog } from "./OverwriteQuestion";
import "./extract.css";
import { risky_entries, ExtractEntries, SecurityAlert } from "./ExtractEntries";
import { Destination, ExtractOptions } from "./ExtractOptions";

const ICONS: Record<FormatIcon, string> = { vault: "🔐", zip: "🗜️", "7z": "📦", tar: "🧱", compressed: "🗃️" };

const NO_ENTRIES: ArchiveListEntry[] = [];

const CANCEL_KEYS = [{ key: "Escape" }];
const CANCEL_TITLE = with_shortcut("Cancel", { keys: CANCEL_KEYS });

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
  const [smartUnpack, setSmartUnpack] = useState(true);
  const [needPassword, setNeedPassword] = useState(false);
  const [password, setPassword] = useState("");
  // The entries with the archive they were listed from: the page shows
  // only those of the archive it names, so another archive's never appear.
  const [listing, setListing] = useState<{ path: string; entries: ArchiveListEntry[] }>({ path: "", entries: [] });
  const entries = listing.path === archivePath ? listing.entries : NO_ENTRIES;
  const { busy, setBusy, progress, setProgress, message, setMessage, run } = useOperation("extract_progress");
  // Another archive handed to the page while it is open: its own start.
  const named = initial_paths(state);
  if (named.archive !== seenArchive) {
    setSeenArchive(named.archive);
    setArchivePath(named.archive);
    setOutputDir(named.output);
    setNeedPassword(false);
    setPassword("");
    setMessage(NO_MESSAGE);
  }
  // An extraction the back end is still running, cancelled or not: a second
  // one would write into the same folder at the same time.
  const [extracting, setExtracting] = useState(false);
  // The run under way, whose questions about files already there we answer.
  const [operationId, setOperationId] = useState<string | null>(null);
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

  const focusPassword = () => setTimeout(() => passwordField.current?.focus(), 100);

  const close_app = () => {
    invoke("close_app").catch(() => window.close());
  };
  const leave = () => {
    if (autoStart) close_app();
    else navigate(-1);
  };

  // The listing asked for last; an answer to an earlier one is dropped.
  const listRequest = useRef(0);
  const list = async (path: string, pw: string | null) => {
    if (path.trim() === "") return;
    const request = ++listRequest.current;
    setBusy(true);
    try {
      const answer = await invoke("list_archive", { archivePath: path, password: pw });
      if (request !== listRequest.current) return;
      setListing({ path, entries: Array.isArray(answer) ? answer : [] });
      // A password that now opens the archive ends the complaint about the
      // last one.
      setMessage(NO_MESSAGE);
    } catch (error) {
      if (request !== listRequest.current) return;
      const { message, wantsPassword } = listing_failure(error);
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
        const answer = await run((operation) => {
          setOperationId(operation);
          return invoke("extract_archive", {
            archivePath: job.archivePath,
            outputDir: job.outputDir,
            options: extraction_options("", false, false, true, []),
            operationId: operation,
          });
        }).finally(() => setOperationId(null));
        return extraction_outcome(answer ?? {}, is_vault_name(job.archivePath));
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
    cancelled.current = false;
    try {
      const answer = await run((operation) => {
        setOperationId(operation);
        return invoke("extract_archive", {
          archivePath,
          outputDir,
          options: extraction_options(password, needPassword, smartUnpack, autoStart, items),
          operationId: operation,
        });
      }).finally(() => setOperationId(null));
      setProgress((p) => ({ ...p, percent: 100 }));
      const outcome = extraction_outcome(answer ?? {}, is_vault_name(archivePath));
      setMessage(outcome);
      if (outcome.type === "success") leaveTimer.current = setTimeout(leave, autoStart ? 1800 : 1000);
    } catch (error) {
      const { message, wantsPassword } = extraction_failure(error);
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
    setMessage({ text: EXTRACTION_CANCELLED, type: "info" });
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
      { id: "cancel", label: "Cancel", keys: CANCEL_KEYS, place: "anywhere", perform: () => void cancel() },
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
  const risky = useMemo(() => risky_entries(entries), [entries]);
  const files = archive_files(entries);
  const wrongPassword = message.text === INCORRECT_PASSWORD;
  const canExtract = idle && archivePath.trim() !== "" && outputDir.trim() !== "";

  return (
    <div className="compact-dialog-shell" data-testid="extract-page" ref={page}>
      <div className="compact-dialog-card">
        <div className="extract-header">
          <span className="extract-format-icon" aria-hidden="true">
            {ICONS[icon]}
          </span>
          <h1 className="extract-title">Extract Archive</h1>
          <span className="dialog-header-count" data-testid="extract-archive" style={{ borderColor: color }}>
            {archivePath === "" ? "Archive" : display_name(archivePath)}
          </span>
          <button className="extract-close" title={CANCEL_TITLE} aria-label={CANCEL_TITLE} onClick={leave}>
            <span aria-hidden="true">✕</span>
          </button>
        </div>
        <div className="extract-body">
          <Destination
            outputDir={outputDir}
            setOutputDir={setOutputDir}
            archivePath={archivePath}
            currentDir={currentDir}
            field={outputField}
          />
          <ExtractOptions
            smartUnpack={smartUnpack}
            setSmartUnpack={setSmartUnpack}
            needPassword={needPassword}
            setNeedPassword={setNeedPassword}
            password={password}
            setPassword={setPassword}
            wrongPassword={wrongPassword}
            unlisted={entries.length === 0}
            onUnlock={relist}
            passwordField={passwordField}
          />
          <SecurityAlert risky={risky} />
          <ExtractEntries entries={entries} busy={busy} />
          <MessageBanner message={message} />
          <OverwriteQuestionDialog operationId={operationId} onCancel={() => void cancel()} />
          {busy && <ProgressStrip progress={progress} idleStage="Extracting files from archive..." testId="extract" />}
        </div>
        <div className="extract-footer">
          <div className="extract-footer-note" data-testid="extract-footer-note">
            {items.length > 0 ? (
              <b className="extract-selected-note">Extracting {count_text(items.length, "item")} selected</b>
            ) : entries.length > 0 ? (
              `${count_text(files.count, "file")} (${format_size(files.bytes)})`
            ) : null}
          </div>
          <button className="modal-btn-cancel" data-testid="extract-cancel" onClick={() => void cancel()}>
            {busy ? "Cancel Operation" : "Cancel"} <span className="modal-key-hint">Esc</span>
          </button>
          <button
            className="modal-btn-primary"
            data-testid="extract-submit"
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
