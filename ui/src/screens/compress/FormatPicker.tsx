// The archive format buttons of the compress dialog and the line that
// sells the chosen one.
export const FORMAT_BUTTONS = [
  { ext: ".mrvn", badge: "Vault", icon: "🔐" },
  { ext: ".zip", badge: "Universal", icon: "🗜️" },
  { ext: ".7z", badge: "High Ratio", icon: "📦" },
  { ext: ".tar.br", badge: "Brotli", icon: "📦" },
  { ext: ".tar.zst", badge: "Zstd", icon: "📦" },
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

export function FormatPicker({
  format,
  disabled,
  onChoose,
}: {
  format: string;
  disabled: boolean;
  onChoose: (ext: string) => void;
}) {
  return (
    <div className="compress-group">
      <div className="compress-group-title" id="compress-format-title">
        Archive Format
      </div>
      <div className="compress-group-hint">Choose vault protection or universal compatibility</div>
      <div className="format-bar" role="group" aria-labelledby="compress-format-title">
        {FORMAT_BUTTONS.map((b) => (
          <button
            key={b.ext}
            className={`format-button${format === b.ext ? " active" : ""}`}
            aria-pressed={format === b.ext}
            data-testid={`format-${b.ext}`}
            disabled={disabled}
            onClick={() => onChoose(b.ext)}
          >
            <span aria-hidden="true">{b.icon}</span> {b.ext}
            <span className="format-badge">{b.badge}</span>
          </button>
        ))}
      </div>
      <FormatPitch format={format} />
    </div>
  );
}
