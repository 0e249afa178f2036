// Interface languages: the table of 88 languages, each with every key. The
// languages with texts of their own have one data file each under
// languages/; every other language, and every key a data file leaves out,
// reads the English text. The choice is kept in local storage and every
// screen that draws localised texts redraws when it changes.
import { create_store, useStore } from "../state/store";
import { LANGUAGES } from "./languages";
import english from "./languages/en.json";

export { LANGUAGES, type Language } from "./languages";

export type Translations = Record<string, string>;

export const LANGUAGE_KEY = "morvane_language";

const own = import.meta.glob<Translations>("./languages/*.json", { eager: true, import: "default" });

function own_texts(code: string): Translations {
  return own[`./languages/${code}.json`] ?? {};
}

export const TRANSLATIONS: Record<string, Translations> = Object.fromEntries(
  LANGUAGES.map(({ code }) => [code, { ...english, ...own_texts(code) }]),
);

// Whether the language has texts of its own (the others read English).
export function has_language(code: string): boolean {
  return code === "en" || Object.keys(own_texts(code)).length > 0;
}

function stored_language(): string {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || "en";
  } catch {
    return "en";
  }
}

const language = create_store<string>(stored_language());

// Takes the stored choice again, as a fresh start of the interface does.
export function read_stored_language(): void {
  language.set(stored_language());
}

export function current_language(): string {
  return language.get();
}

// Any code is taken as it is: one without a table reads the English texts.
export function set_language(code: string): void {
  try {
    localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // The choice still holds for this session.
  }
  language.set(code);
}

// The text of `key` in the current language, else the English one, else
// the caller's fallback, else the key itself.
export function translate(key: string, fallback?: string): string {
  const table = TRANSLATIONS[language.get()] ?? TRANSLATIONS.en;
  return table[key] || TRANSLATIONS.en[key] || fallback || key;
}

export interface LanguageHandle {
  lang: string;
  setLanguage: (code: string) => void;
  t: (key: string, fallback?: string) => string;
}

// For screens: the lookup, redrawn whenever the language changes.
export function useLanguage(): LanguageHandle {
  const lang = useStore(language);
  return { lang, setLanguage: set_language, t: translate };
}

export function useT(): (key: string, fallback?: string) => string {
  return useLanguage().t;
}
