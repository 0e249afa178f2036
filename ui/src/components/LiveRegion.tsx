// The window's one live region: visually hidden, always present (a region
// that appears together with its text is not read), and polite, so it
// never cuts off what the reader is saying.
import { announcement } from "../state/announce";
import { useStore } from "../state/store";

export function LiveRegion() {
  const { text, serial } = useStore(announcement);
  return (
    <div className="sr-only" role="status" aria-live="polite" aria-atomic="true" data-testid="live-region">
      {/* A new key replaces the node, so a repeated text is read again. */}
      <span key={serial}>{text}</span>
    </div>
  );
}
