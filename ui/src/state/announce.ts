// What the window says to a screen reader: one polite live region, fed by
// messages and by long work. Progress speaks only when its stage changes or
// it crosses a quarter, so a listener hears the work move without a voice
// for every percent.
import { create_store } from "./store";

export interface Announcement {
  text: string;
  // Counts up with every announcement, so the same text said twice is
  // heard twice.
  serial: number;
}

export const announcement = create_store<Announcement>({ text: "", serial: 0 });

export function announce(text: string): void {
  if (text.trim() === "") return;
  announcement.set((a) => ({ text, serial: a.serial + 1 }));
}

export const PROGRESS_STEP = 25;

// The words to say when progress moves from `before` to `after`, or null
// when nothing worth saying happened.
export function progress_announcement(
  before: { percent: number; stage: string },
  after: { percent: number; stage: string },
): string | null {
  const step = (p: number) => Math.floor(Math.min(100, Math.max(0, p)) / PROGRESS_STEP);
  const percent = `${Math.round(Math.min(100, Math.max(0, after.percent)))}%`;
  if (after.stage !== before.stage && after.stage !== "") return `${after.stage} ${percent}`;
  if (step(after.percent) > step(before.percent)) return percent;
  return null;
}
