import { FORMAT_ROWS } from "../../api/formats.gen";
import { row_of_kind } from "../../api/formats";

// The archive format buttons of the compress dialog and the line that
// sells the chosen one, as the catalogue's rows give them.
export const FORMAT_BUTTONS = FORMAT_ROWS.flatMap(({ kind, button }) =>
  button === undefined ? [] : [{ ext: `.${kind}`, ...button }],
).sort((a, b) => a.rank - b.rank);

// "**bold** plain" as the parts it shows.
function Marked({ text }: { text: string }) {
  return <>{text.split("**").map((part, i) => (i % 2 === 1 ? <b key={i}>{part}</b> : part))}</>;
}

function FormatPitch({ format }: { format: string }) {
  const pitch = row_of_kind(format)?.pitch;
  if (pitch === undefined) return null;
  return (
    <div className={`format-pitch-banner format-pitch-${pitch.look}`}>
      <span className="format-pitch-tag">{pitch.tag}</span>
      <span>
        <Marked text={pitch.text} />
      </span>
    </div>
  );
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
