// The dialog that packs files into a self-extracting Windows program.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../api/commands";
import { MessageBanner, NO_MESSAGE, type Message } from "../../components/MessageBanner";
import { DialogHeader, DialogBody, DialogFeedback, DialogFooter } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { write_or_ask } from "../../dialogs/replace";
import { create_store, useStore } from "../../state/store";
import { parent_path, pick_folder } from "../../helpers";
import { browsed_exe_path, default_exe_name, sent_exe_path, SFX_TILES, type SfxTile } from "./sfx_logic";
import "./sfx.css";

// Kept between openings, even when the opener unmounts the dialog.
const kept_tile = create_store<SfxTile>("balanced");

export interface SfxDialogProps {
  isOpen: boolean;
  selectedFiles: string[];
  currentDir: string;
  onClose: () => void;
  onSuccess: (outputPath: string) => void;
}

export function SfxDialog({ isOpen, selectedFiles, currentDir, onClose, onSuccess }: SfxDialogProps) {
  const tile = useStore(kept_tile);
  const setTile = kept_tile.set;
  const [output, setOutput] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(NO_MESSAGE);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const openKey = isOpen ? JSON.stringify([selectedFiles, currentDir]) : null;
  const [seenKey, setSeenKey] = useState<string | null>(null);
  if (openKey !== seenKey) {
    setSeenKey(openKey);
    if (openKey !== null) {
      setOutput(default_exe_name(selectedFiles, currentDir));
      setBusy(false);
      setMessage(NO_MESSAGE);
    }
  }

  if (!isOpen) return null;
  const n = selectedFiles.length;

  const browse = async () => {
    const folder = await pick_folder(parent_path(output) ?? currentDir);
    if (folder) setOutput(browsed_exe_path(folder, output));
  };

  const create = async () => {
    if (output.trim() === "") {
      setMessage({ text: "Please specify an output file path for the SFX executable.", type: "error" });
      return;
    }
    setBusy(true);
    setMessage({ text: "Packaging standalone executable SFX archive...", type: "info" });
    try {
      const sent = sent_exe_path(output);
      const answer = await write_or_ask(sent, (overwrite) =>
        invoke("create_sfx_archive", {
          options: {
            files: n > 0 ? selectedFiles : [currentDir],
            output_path: sent,
            compression_level: SFX_TILES.find((t) => t.id === tile)?.level ?? 6,
          },
          overwrite,
        }),
      );
      if (answer === null) {
        setMessage({ text: "Nothing written: the existing file was kept.", type: "info" });
        setBusy(false);
      } else if (answer?.success === true) {
        setMessage({ text: `SFX Archive created successfully! (${answer.file_count} files)`, type: "success" });
        timer.current = setTimeout(() => {
          onSuccess(answer.output_path);
          onClose();
        }, 1200);
      } else {
        setMessage({ text: "Failed to generate SFX archive.", type: "error" });
        setBusy(false);
      }
    } catch (error) {
      setMessage({
        text: `Error creating SFX: ${error instanceof Error ? error.message : String(error)}`,
        type: "error",
      });
      setBusy(false);
    }
  };

  return (
    <Modal
      title="Create Self-Extracting Archive (.exe)"
      onClose={onClose}
      closable={!busy}
      testId="sfx-dialog"
      className="sfx-window"
    >
      <DialogHeader
        icon={
          <span className="sfx-badge">
            <img src="/icons/ribbon/sfx.png" alt="" />
          </span>
        }
        title="Create Self-Extracting Archive (.exe)"
        subtitle="Standalone Windows executable with native extraction engine"
        extra={
          n > 0 && (
            <span className="sfx-chip">
              {n}
              {n === 1 ? " item" : " items"} selected
            </span>
          )
        }
        closeTitle="Close (Esc)"
        closeDisabled={busy}
        onClose={onClose}
      />
      <DialogBody>
        <div>
          <div className="sfx-group-title">Destination Executable (.exe)</div>
          <div className="sfx-hint">Location and filename of the output executable</div>
          <div className="sfx-output-row">
            <input
              data-testid="sfx-output"
              value={output}
              placeholder="Archive.exe"
              data-autofocus
              disabled={busy}
              onChange={(e) => setOutput(e.target.value)}
            />
            <button title="Browse destination folder" disabled={busy} onClick={() => void browse()}>
              📁 Browse...
            </button>
          </div>
        </div>
        <div>
          <div className="sfx-group-title">Compression Level</div>
          <div className="sfx-hint">Balance between compression throughput and file size</div>
          <div className="sfx-tiles">
            {SFX_TILES.map((t) => (
              <button
                key={t.id}
                className={`compression-tile${tile === t.id ? " active" : ""}`}
                data-testid={`sfx-tile-${t.id}`}
                disabled={busy}
                onClick={() => setTile(t.id)}
              >
                <b>{t.label}</b>
                <span>{t.description}</span>
              </button>
            ))}
          </div>
        </div>
        <div className="sfx-info">
          <b>💡 Recipient Compatibility</b>
          <div>
            The generated <code>.exe</code> contains a lightweight native Windows extraction engine. Recipients on any
            Windows machine can double-click to extract files into their chosen folder with a progress bar, without
            needing any archiver installed.
          </div>
        </div>
      </DialogBody>
      <DialogFeedback>
        <MessageBanner message={message} />
      </DialogFeedback>
      <DialogFooter>
        <span className="sfx-target">
          Target: <b>Standalone Windows .exe</b>
        </span>
        <button className="modal-btn-cancel" disabled={busy} onClick={onClose}>
          Cancel
        </button>
        <button className="modal-btn-primary" data-testid="sfx-create" disabled={busy} onClick={() => void create()}>
          {busy ? "Packaging SFX..." : "Create SFX Archive (.exe)"}
        </button>
      </DialogFooter>
    </Modal>
  );
}
