// Interface languages. Each language is a module of its own under
// languages/, loaded when first chosen (one chunk each); English is the
// fallback for a missing key and is loaded first.
import { create_store, useStore } from "../state/store";

export type Translations = Record<string, string>;

const loaders = import.meta.glob<{ default: Translations }>("./languages/*.ts");

function loader(code: string) {
  return loaders[`./languages/${code}.ts`];
}

export function has_language(code: string): boolean {
  return loader(code) !== undefined;
}

interface LanguageState {
  code: string;
  table: Translations;
  english: Translations;
}

const language = create_store<LanguageState>({ code: "en", table: {}, english: {} });

async function load(code: string): Promise<Translations> {
  const l = loader(code);
  if (!l) throw new Error(`No interface language ${code}`);
  return (await l()).default;
}

// Switches the interface language; screens that use `useT` redraw.
export async function set_language(code: string): Promise<void> {
  const english = language.get().english;
  const [table, base] = await Promise.all([load(code), Object.keys(english).length ? english : load("en")]);
  language.set({ code, table, english: base });
}

export function current_language(): string {
  return language.get().code;
}

// The text of `key` in the current language, else English, else the key.
export function translate(key: string): string {
  const { table, english } = language.get();
  return table[key] ?? english[key] ?? key;
}

// For components: the lookup, redrawn when the language changes.
export function useT(): (key: string) => string {
  useStore(language);
  return translate;
}
