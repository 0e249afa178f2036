// The title bar, the update notice and the message line.
import { useState } from "react";
import { APP_VERSION, open_url } from "../../helpers";
import { message } from "../../state/messages";
import { useStore } from "../../state/store";
import { theme, toggle_theme } from "../../state/theme";
import { update_info } from "../../state/update";
import { Outside } from "../../components/Outside";

export function TitleBar() {
  const current = useStore(theme);
  const [logo, setLogo] = useState("/icons/cg_header_logo.png");
  const dark = current === "dark";
  return (
    <header className="mw-titlebar" data-testid="title-bar">
      <div className="mw-title-left">
        <img
          className="mw-logo"
          src={logo}
          alt=""
          onError={() => setLogo((l) => (l === "/morvane_icon.webp" ? l : "/morvane_icon.webp"))}
        />
        <span className="mw-product">Morvane</span>
        <span className="mw-version-pill" title={`Morvane v${APP_VERSION}`}>
          v{APP_VERSION}
        </span>
        <span className="mw-sep">|</span>
        <span className="mw-tagline">Compress • Encrypt • Protect</span>
      </div>
      <div className="mw-title-right">
        <span className="mw-engine" title="Cryptographic engine ready: XChaCha20-Poly1305 + Argon2id">
          <img src="/icons/status_shield_vector.svg" alt="" />
          Vault Engine Active
        </span>
        <span className="mw-sep">|</span>
        <button
          type="button"
          className="mw-theme"
          title={`Switch to ${dark ? "Light" : "Dark"} theme`}
          onClick={toggle_theme}
          data-testid="theme-toggle"
        >
          {dark ? "☽ Dark ▾" : "☼ Light ▾"}
        </button>
      </div>
    </header>
  );
}

export function UpdateNotice() {
  const info = useStore(update_info);
  if (!info) return null;
  return (
    <div className="mw-update" data-testid="update-notice">
      <span>🚀</span>
      <span>
        <b>Morvane v{info.latestVersion}</b> is available!
      </span>
      <button type="button" className="mw-update-download" onClick={() => open_url(info.downloadUrl)}>
        Download Update
      </button>
      <button type="button" className="mw-update-dismiss" title="Dismiss" onClick={() => update_info.set(null)}>
        ✕
      </button>
    </div>
  );
}

export function MessageBanner() {
  const { text, kind } = useStore(message);
  if (!text) return null;
  const extra = kind === "success" ? " message-success" : kind === "error" ? " message-error" : "";
  return (
    <div className={`message${extra}`} data-testid="message" data-kind={kind}>
      {kind === "success" && <span className="message-icon">✔</span>}
      {kind === "error" && <span className="message-icon">✖</span>}
      <Outside testId="message-text">{text}</Outside>
    </div>
  );
}
