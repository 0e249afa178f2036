// The extract page's choices: where to, smart unpack, and the password.
import type { RefObject } from "react";
import { pick_folder } from "../../helpers";
import { extracted_folder, same_directory } from "./extract_logic";

export function Destination({
  outputDir,
  setOutputDir,
  archivePath,
  currentDir,
  field,
}: {
  outputDir: string;
  setOutputDir: (dir: string) => void;
  archivePath: string;
  currentDir: string;
  field: RefObject<HTMLInputElement | null>;
}) {
  return (
    <div className="extract-destination">
      <label className="extract-label" htmlFor="extract-output">
        Extract To (Destination Folder) <span className="extract-note">Files will be unpacked here</span>
      </label>
      <div className="extract-output-row">
        <input
          id="extract-output"
          ref={field}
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
  );
}

export interface ExtractOptionsProps {
  smartUnpack: boolean;
  setSmartUnpack: (on: boolean) => void;
  needPassword: boolean;
  setNeedPassword: (on: boolean) => void;
  password: string;
  setPassword: (password: string) => void;
  wrongPassword: boolean;
  // Whether the archive is still to be listed (the unlock button shows).
  unlisted: boolean;
  onUnlock: () => void;
  passwordField: RefObject<HTMLInputElement | null>;
}

export function ExtractOptions({ passwordField, ...p }: ExtractOptionsProps) {
  return (
    <div className="extract-options">
      <label className="extract-check">
        <input
          type="checkbox"
          data-testid="extract-smart"
          checked={p.smartUnpack}
          onChange={(e) => p.setSmartUnpack(e.target.checked)}
        />
        <span aria-hidden="true">🛡️</span>
        <span>
          <b>Smart Unpack (Anti-Zip Bomb Protection)</b>
          <span className="extract-note">
            If the archive contains loose files at root, automatically isolates them into a dedicated folder to prevent
            desktop clutter.
          </span>
        </span>
      </label>
      <hr />
      <label className="extract-check">
        <input
          type="checkbox"
          data-testid="extract-need-password"
          checked={p.needPassword}
          onChange={(e) => {
            p.setNeedPassword(e.target.checked);
            if (!e.target.checked) p.setPassword("");
          }}
        />
        <span>Archive requires password</span>
      </label>
      {p.needPassword && (
        <div className="extract-password-row">
          <input
            ref={passwordField}
            type="password"
            data-testid="extract-password"
            aria-label="Password"
            aria-invalid={p.wrongPassword}
            className={p.wrongPassword ? "password-wrong" : undefined}
            placeholder="Enter decryption password"
            value={p.password}
            autoComplete="off"
            onChange={(e) => p.setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              p.onUnlock();
            }}
          />
          {p.unlisted && (
            <button data-testid="extract-unlock" onClick={p.onUnlock}>
              Unlock &amp; Inspect
            </button>
          )}
        </div>
      )}
    </div>
  );
}
