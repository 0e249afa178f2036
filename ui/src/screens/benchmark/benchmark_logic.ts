// How a benchmark result is rated and worded.
// The tone picks the theme's message colours for the rating chip.
export interface RatingBand {
  label: string;
  tone: "success" | "info" | "warning" | "plain";
}

const BANDS: [number, RatingBand][] = [
  [20000, { label: "Ultra High Performance", tone: "success" }],
  [10000, { label: "Very Fast", tone: "info" }],
  [5000, { label: "Good Performance", tone: "warning" }],
];

export function rating_band(score: number): RatingBand {
  for (const [floor, band] of BANDS) if (score >= floor) return band;
  return { label: "Standard", tone: "plain" };
}

export function space_saved(ratio: number): number {
  return ratio > 0 ? Math.round((1 - 1 / ratio) * 100) : 0;
}

const grouped = new Intl.NumberFormat();
export const locale_number = (n: number) => grouped.format(n);

// The spread of a figure's timed rounds beside its median, so two runs can be
// compared by more than one number; nothing where a run gave no spread.
export function spread_text(rounds: unknown, min: unknown, max: unknown): string | null {
  if (typeof rounds !== "number" || typeof min !== "number" || typeof max !== "number" || rounds < 2) return null;
  return `Median of ${rounds} runs · range ${locale_number(min)} – ${locale_number(max)}`;
}
