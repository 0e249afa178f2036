// Interface languages: the table of languages, each with every key. The
// languages with texts of their own have one data file each under
// languages/; every other language, and every key a data file leaves out,
// reads the English text. The choice is kept in local storage and every
// screen that draws localised texts redraws when it changes.
import { create_store, useStore } from "../state/store";
import { LANGUAGES } from "./languages";
import english from "./languages/en.json";

export { LANGUAGES, type Language } from "./languages";

export type Translations = Record<string, string>;

// The keys of the English table: a key that is not there fails the type
// check.
export type TextKey = keyof typeof english;

// Languages written right to left: the window mirrors for them.
const RIGHT_TO_LEFT = new Set(["ar", "he", "fa", "ur", "ps"]);

export function text_direction(code: string): "rtl" | "ltr" {
  return RIGHT_TO_LEFT.has(code.split("-")[0]) ? "rtl" : "ltr";
}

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

export type Translate = (key: TextKey) => string;

export interface LanguageHandle {
  lang: string;
  setLanguage: (code: string) => void;
  t: Translate;
}

const t: Translate = (key) => translate(key);

// For screens: the lookup, redrawn whenever the language changes.
export function useLanguage(): LanguageHandle {
  const lang = useStore(language);
  return { lang, setLanguage: set_language, t };
}

export function useT(): Translate {
  return useLanguage().t;
}

// Keeps the page's language and writing direction on the chosen language,
// so screen readers speak it and right-to-left languages mirror the
// layout. Returns the way to stop.
export function follow_language_in_document(): () => void {
  const apply = () => {
    const code = language.get();
    document.documentElement.lang = code;
    document.documentElement.dir = text_direction(code);
  };
  apply();
  return language.subscribe(apply);
}
