// The product's own page: name, version, what sets the vault apart, and
// links to the guide and the website.
import { APP_VERSION, BUILD } from "../../build_settings";
import { DialogHeader, DialogBody, DialogFooter } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { open_url } from "../../helpers";
import "./about.css";

const FEATURES = [
  ["📦", "Next-Gen Vault Architecture:", "Compresses files tighter than standard ZIP using Zstd and LZMA2 engines."],
  ["⚡", "Multi-Core Throughput:", "Fully parallel multi-threaded pipeline with BLAKE3 cryptographic verification."],
  [
    "🛡️",
    "Autonomous Self-Healing:",
    "Reed-Solomon parity ECC detects and repairs bit-rot before data corruption occurs.",
  ],
  [
    "🔒",
    "Authenticated Encryption:",
    "XChaCha20-Poly1305 256-bit authenticated encryption with Argon2id key derivation.",
  ],
];

export function short_address(url: string): string {
  try {
    const u = new URL(url);
    return (u.host + u.pathname).replace(/\/+$/, "");
  } catch {
    return url;
  }
}

const LINKS = [
  ["📖", "User Guide & Help Docs", BUILD.docs_url],
  ["🌐", "Official Website", BUILD.website_url],
];

export function AboutDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  if (!isOpen) return null;
  return (
    <Modal title="About Morvane" onClose={onClose} testId="about-dialog" className="about-window">
      <DialogHeader
        icon={
          <span className="about-tile">
            <img src="/icons/cg_header_logo.png" alt="" />
          </span>
        }
        title="About Morvane"
        closeTitle="Close (Esc)"
        onClose={onClose}
      />
      <DialogBody className="about-body">
        <div className="about-hero">
          <img className="about-logo" src="/icons/cg_header_logo.png" alt="" />
          <div className="about-name">
            <h2>Morvane</h2>
            <span className="about-version">v{APP_VERSION}</span>
          </div>
          <div className="about-tagline">Compress • Encrypt • Protect</div>
        </div>
        <div className="about-features">
          {FEATURES.map(([emoji, label, text]) => (
            <div key={label} className="about-feature">
              <span aria-hidden="true">{emoji}</span>
              <span>
                <b>{label}</b> {text}
              </span>
            </div>
          ))}
        </div>
        {LINKS.map(([emoji, caption, url]) => (
          <a
            key={caption}
            className="about-link"
            href={url}
            data-testid={`about-link-${emoji === "📖" ? "docs" : "website"}`}
            onClick={(e) => {
              e.preventDefault();
              open_url(url);
            }}
          >
            <span>
              {emoji} {caption}
            </span>
            <span className="about-link-target">{short_address(url)} ↗</span>
          </a>
        ))}
        <div className="about-credit">
          Developed by <b>Halvenor</b>. All rights reserved.
        </div>
      </DialogBody>
      <DialogFooter>
        <button className="modal-btn-primary" data-testid="about-close" onClick={onClose}>
          Close <span className="modal-key-hint">Esc</span>
        </button>
      </DialogFooter>
    </Modal>
  );
}
