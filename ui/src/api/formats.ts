// Views of the format catalogue the C++ side keeps (formats.gen.ts is made
// from it): every list of archive names in the front end reads from here.
import { FORMAT_ROWS, type FormatName, type FormatRow, type FormatUse } from "./formats.gen";

export type { FormatName, FormatRow, FormatUse };

export interface NamedFormat {
  name: FormatName;
  row: FormatRow;
}

// A name's place in the lists the user sees in a fixed order.
function rank(name: FormatName, use: FormatUse): number {
  if (use === "associated") return name.association?.rank ?? 0;
  if (use === "picker") return name.picker_rank ?? 0;
  return 0;
}

// Every name that serves `use`, with its row: in its rank's order for the
// ranked lists, else in catalogue order (a compressed tar's names come
// before those of the stream it ends in).
export function named_for(use: FormatUse): NamedFormat[] {
  return FORMAT_ROWS.flatMap((row) =>
    row.names.filter((n) => n.uses.includes(use)).map((name) => ({ name, row })),
  ).sort((a, b) => rank(a.name, use) - rank(b.name, use));
}

export function names_for(use: FormatUse): string[] {
  return named_for(use).map(({ name }) => name.name);
}

// The name among `candidates` that a file name ends in (after a dot, in
// any case), the longest that fits: "a.tar.gz" is the compressed tar, not
// the gzip stream. Null when none fits.
export function ending_in(name: string, candidates: readonly NamedFormat[]): NamedFormat | null {
  const lower = name.toLowerCase();
  let best: NamedFormat | null = null;
  for (const c of candidates)
    if (lower.endsWith(`.${c.name.name}`) && (best === null || c.name.name.length > best.name.name.length)) best = c;
  return best;
}

const EVERY_NAME: readonly NamedFormat[] = FORMAT_ROWS.flatMap((row) => row.names.map((name) => ({ name, row })));

// The catalogue's name a file name ends in; null for a name no row knows.
export function named_of(name: string): NamedFormat | null {
  return ending_in(name, EVERY_NAME);
}

// The catalogue row a file name belongs to by its ending.
export function row_of(name: string): FormatRow | null {
  return named_of(name)?.row ?? null;
}

// The row of a kind name ("tar.gz"), with or without its leading dot.
export function row_of_kind(kind: string): FormatRow | null {
  const bare = kind.replace(/^\./, "");
  return FORMAT_ROWS.find((row) => row.kind === bare) ?? null;
}

// Whether the file name ends in a name that serves `use`.
export function name_serves(name: string, use: FormatUse): boolean {
  return named_of(name)?.name.uses.includes(use) ?? false;
}

// Whether the name is a vault's: the one format with parity and BLAKE3 to
// speak of.
export function is_vault_name(name: string): boolean {
  return row_of(name)?.family === "vault";
}
