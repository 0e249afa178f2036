// Shared helpers: sizes and dates.
const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function format_size(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes === 0) return "0 B";
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), 4);
  const value = Math.round((bytes / Math.pow(1024, index)) * 10) / 10;
  return `${value} ${UNITS[index]}`;
}

export function format_date(seconds?: number | null): string {
  if (seconds === undefined || seconds === null || typeof seconds !== "number" || Number.isNaN(seconds)) return "—";
  const d = new Date(seconds * 1000);
  const p = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}
