// How a benchmark result is rated and worded.
export interface RatingBand {
  label: string;
  color: string;
}

const BANDS: [number, RatingBand][] = [
  [20000, { label: "Ultra High Performance", color: "#10b981" }],
  [10000, { label: "Very Fast", color: "#3b82f6" }],
  [5000, { label: "Good Performance", color: "#f59e0b" }],
];

export function rating_band(score: number): RatingBand {
  for (const [floor, band] of BANDS) if (score >= floor) return band;
  return { label: "Standard", color: "#6b7280" };
}

export function space_saved(ratio: number): number {
  return ratio > 0 ? Math.round((1 - 1 / ratio) * 100) : 0;
}

const grouped = new Intl.NumberFormat();
export const locale_number = (n: number) => grouped.format(n);
