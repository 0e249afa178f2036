import { named_for } from "../../api/formats";

// The extensions the window program can be the default handler of, in the
// order the settings list them, each with its text.
const ASSOCIATED = named_for("associated");

export const FILE_ASSOCIATION_ROWS: [string, string][] = ASSOCIATED.map(({ name }) => [
  name.name,
  name.association?.label ?? name.name,
]);

export type AssociationMap = Record<string, boolean>;

const MIME_OF: Record<string, string> = Object.fromEntries(
  ASSOCIATED.map(({ name }) => [name.name, name.association?.mime ?? name.name]),
);

// The other extensions the desktop knows under the same file type. Its
// default program is chosen per type, so these can only switch together.
export function linked_extensions(key: string): string[] {
  const mime = MIME_OF[key];
  return FILE_ASSOCIATION_ROWS.map(([k]) => k).filter((k) => k !== key && MIME_OF[k] === mime);
}

// Switches `key` and every extension linked with it to the same new value.
export function toggle_association(map: AssociationMap, key: string): AssociationMap {
  const on = !map[key];
  const out = { ...map, [key]: on };
  for (const k of linked_extensions(key)) out[k] = on;
  return out;
}

export function default_associations(): AssociationMap {
  return Object.fromEntries(ASSOCIATED.map(({ name }) => [name.name, name.association?.on_by_default === true]));
}

export function all_associations(value: boolean): AssociationMap {
  return Object.fromEntries(FILE_ASSOCIATION_ROWS.map(([k]) => [k, value]));
}

// The answer laid over the map key by key; keys it lacks keep their value.
export function merge_associations(map: AssociationMap, answer: unknown): AssociationMap {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return map;
  const out = { ...map };
  for (const [k, v] of Object.entries(answer as Record<string, unknown>)) if (typeof v === "boolean") out[k] = v;
  return out;
}

export function checked_count(map: AssociationMap): number {
  return FILE_ASSOCIATION_ROWS.filter(([k]) => map[k]).length;
}

export interface LanguageRow {
  code: string;
  name: string;
  nativeName: string;
}

export function filter_languages<T extends LanguageRow>(languages: T[], search: string): T[] {
  const q = search.trim().toLowerCase();
  if (q === "") return languages;
  return languages.filter(
    (l) =>
      l.name.toLowerCase().includes(q) || l.nativeName.toLowerCase().includes(q) || l.code.toLowerCase().includes(q),
  );
}
