// Shared helpers: the progress of a long command, from its events.
import type { ProgressPayload } from "../api/commands";

export interface Progress {
  percent: number;
  stage: string;
}

// A bare number sets the percent; a record sets whichever of its fields
// has the right type. Anything else changes nothing.
export function apply_progress(current: Progress, payload: ProgressPayload | number | unknown): Progress {
  if (typeof payload === "number") return Number.isFinite(payload) ? { ...current, percent: payload } : current;
  if (typeof payload !== "object" || payload === null) return current;
  const p = payload as Record<string, unknown>;
  return {
    percent: typeof p.percent === "number" && Number.isFinite(p.percent) ? p.percent : current.percent,
    stage: typeof p.stage === "string" ? p.stage : current.stage,
  };
}

// The width of the bar, held between 0 and 100.
export function bar_width(percent: number): number {
  return Math.min(100, Math.max(0, percent));
}
