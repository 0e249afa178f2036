// The compress dialog's protection panel: the vault's repair parity and
// the password, with the strength of what is typed.
import type { PasswordStrength } from "../../api/commands";
import type { EccLevel } from "./compress_logic";

// The bars take the theme's colours for weak, fair and strong.
const STRENGTH = [
  { label: "Very Weak", tone: "" },
  { label: "Weak", tone: "strength-weak" },
  { label: "Fair", tone: "strength-fair" },
  { label: "Strong", tone: "strength-good" },
  { label: "Very Strong", tone: "strength-strong" },
];

function StrengthMeter({ strength }: { strength: PasswordStrength }) {
  const raw = typeof strength.score === "number" ? strength.score : 0;
  const score = Math.min(4, Math.max(0, Math.round(raw)));
  const { label, tone } = STRENGTH[score];
  return (
    <div className="strength-meter" data-testid="strength-meter" data-score={score}>
      <div className="strength-bars" aria-hidden="true">
        {[1, 2, 3, 4].map((i) => (
          <span key={i} className={`strength-bar${i <= score ? ` ${tone}` : ""}`} />
        ))}
      </div>
      <div className="strength-text">
        Strength: <b>{label}</b> (crack time: {String(strength.crack_time ?? "")})
      </div>
    </div>
  );
}

export interface SecurityPanelProps {
  busy: boolean;
  format: string;
  vaultFormat: boolean;
  vaultMode: boolean;
  passwordCapable: boolean;
  eccShown: boolean;
  eccLevel: EccLevel;
  setEccOn: (on: boolean) => void;
  setEccLevel: (level: EccLevel) => void;
  protectShown: boolean;
  setProtect: (on: boolean) => void;
  password: string;
  setPassword: (password: string) => void;
  showPassword: boolean;
  toggleShowPassword: () => void;
  strength: PasswordStrength | null;
}

export function SecurityPanel(p: SecurityPanelProps) {
  const { busy, vaultFormat, eccShown, eccLevel, protectShown } = p;
  return (
    <div className="compress-panel">
      <div className="compress-panel-title">🛡️ Security &amp; Protection</div>
      <div className="security-row">
        <label className="switch">
          <input
            type="checkbox"
            data-testid="compress-ecc"
            aria-label="Auto-Repair Protection"
            checked={eccShown}
            disabled={busy || !vaultFormat}
            onChange={(e) => p.setEccOn(e.target.checked)}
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
                aria-pressed={eccLevel === "low"}
                title="Standard Shield adds 25% Reed-Solomon parity records (e.g. 254 MB -> ~318 MB)"
                disabled={busy}
                onClick={() => p.setEccLevel("low")}
              >
                ✓ Standard Shield (+25% Parity)
              </button>
              <button
                className={`ecc-pill${eccLevel === "high" ? " active" : ""}`}
                aria-pressed={eccLevel === "high"}
                data-testid="ecc-high"
                title="Maximum Armor adds 100% Reed-Solomon parity records for mission-critical archiving (e.g. 254 MB -> ~508 MB)"
                disabled={busy}
                onClick={() => p.setEccLevel("high")}
              >
                Maximum Armor (+100% Parity)
              </button>
            </div>
          )}
        </div>
      </div>
      <div className={`security-row${p.passwordCapable ? "" : " security-row-dimmed"}`}>
        <label className="switch">
          <input
            type="checkbox"
            data-testid="compress-protect"
            aria-label="Password Encryption"
            checked={protectShown}
            disabled={busy || !p.passwordCapable}
            onChange={(e) => {
              p.setProtect(e.target.checked);
              if (!e.target.checked) p.setPassword("");
            }}
          />
        </label>
        <div className="security-body">
          <div className="security-title">Password Encryption</div>
          <div className="security-desc">
            {vaultFormat
              ? "Shield files & metadata with Argon2id + XChaCha20-Poly1305"
              : p.format === ".zip"
                ? "Standard AES-256 ZIP encryption"
                : "Password protection is supported for .mrvn and .zip archives"}
          </div>
          {protectShown && (
            <>
              <div className="password-row">
                <input
                  name="password"
                  data-testid="compress-password"
                  aria-label="Password"
                  type={p.showPassword ? "text" : "password"}
                  autoComplete="new-password"
                  placeholder={p.vaultMode ? "Set a strong vault master password..." : "Enter strong password..."}
                  value={p.password}
                  autoFocus
                  disabled={busy}
                  onChange={(e) => p.setPassword(e.target.value)}
                />
                <button onClick={p.toggleShowPassword}>{p.showPassword ? "Hide" : "Show"}</button>
              </div>
              {p.strength && p.password !== "" && <StrengthMeter strength={p.strength} />}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
