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

// The catalogue row a file name belongs to by its ending (the longest that
// fits, so "a.tar.gz" is the compressed tar, not the gzip stream); null for
// a name no row knows.
export function row_of(name: string): FormatRow | null {
  const lower = name.toLowerCase();
  let best: { row: FormatRow; length: number } | null = null;
  for (const row of FORMAT_ROWS)
    for (const n of row.names) {
      const ending = `.${n.name}`;
      if (lower.endsWith(ending) && (best === null || ending.length > best.length))
        best = { row, length: ending.length };
    }
  return best?.row ?? null;
}

// Whether the name is a vault's: the one format with parity and BLAKE3 to
// speak of.
export function is_vault_name(name: string): boolean {
  return row_of(name)?.family === "vault";
}
