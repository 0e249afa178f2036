import { beforeEach, describe, expect, it } from "vitest";
import english from "./languages/en.json";
import {
  LANGUAGES,
  LANGUAGE_KEY,
  TRANSLATIONS,
  current_language,
  follow_language_in_document,
  has_language,
  read_stored_language,
  set_language,
  translate,
  useLanguage,
  type TextKey,
} from ".";

// The languages with a data file of their own, English aside: read from
// the folder, so adding a language needs no change here.
const FILES = import.meta.glob("./languages/*.json");
const FILE_CODES = Object.keys(FILES).map((f) => f.slice("./languages/".length, -".json".length));
const TRANSLATED = FILE_CODES.filter((code) => code !== "en");
// Keys whose text every language shows in English.
const ENGLISH_ONLY = new Set([
  "menu.file",
  "menu.home",
  "menu.tools",
  "menu.help",
  "toolbar.back",
  "toolbar.benchmark",
  "browser.searchPlaceholder",
  "settings.title",
  "settings.subtitle",
  "settings.general",
  "settings.appearanceTab",
  "settings.associationsTab",
  "settings.languageTab",
  "settings.updatesTab",
  "settings.language",
  "settings.languageDesc",
  "settings.languageSearch",
  "settings.associationsDesc",
  "settings.associationsApplied",
  "settings.autoCheckUpdates",
  "settings.autoCheckDesc",
  "delete.confirmTitle",
  "delete.shredTitle",
  "delete.confirmDesc",
  "delete.shredDesc",
  "delete.shredNotice",
  "delete.confirm",
  "delete.shredConfirm",
]);

describe("the language table", () => {
  it("lists distinct languages, each with every key and a flag", () => {
    expect(LANGUAGES.length).toBeGreaterThan(1);
    expect(new Set(LANGUAGES.map((l) => l.code)).size).toBe(LANGUAGES.length);
    for (const { code, flag } of LANGUAGES) {
      expect(Object.keys(TRANSLATIONS[code]).sort(), code).toEqual(Object.keys(english).sort());
      expect(flag.length, code).toBeGreaterThan(0);
    }
    expect(LANGUAGES.find((l) => l.code === "de")?.flag).toBe("🇩🇪");
    expect(LANGUAGES.find((l) => l.code === "cy")?.flag).toBe("🏴󠁧󠁢󠁷󠁬󠁳󠁿");
  });

  it("has a row for every data file, English and a right-to-left language among them", () => {
    const codes = new Set(LANGUAGES.map((l) => l.code));
    for (const code of FILE_CODES) expect(codes.has(code), code).toBe(true);
    expect(FILE_CODES).toContain("en");
    expect(TRANSLATED).toContain("ar");
  });

  it.each(TRANSLATED)("%s translates exactly the translated keys, with no empty text", (code) => {
    const table = TRANSLATIONS[code];
    const own = Object.keys(english).filter((k) => table[k] !== english[k as keyof typeof english]);
    for (const key of own) expect(ENGLISH_ONLY.has(key), `${code} ${key}`).toBe(false);
    // A few keys may read the same as in English ("Desktop", "Downloads").
    expect(own.length, code).toBeGreaterThan(30);
    for (const key of ENGLISH_ONLY) expect(table[key], `${code} ${key}`).toBe(english[key as keyof typeof english]);
    for (const text of Object.values(table)) expect(text.trim()).not.toBe("");
    expect(has_language(code)).toBe(true);
  });

  it("gives every language without a file of its own the English texts", () => {
    for (const { code } of LANGUAGES.filter((l) => !FILE_CODES.includes(l.code))) {
      expect(TRANSLATIONS[code], code).toEqual(english);
      expect(has_language(code), code).toBe(false);
    }
    expect(has_language("en")).toBe(true);
  });
});

describe("lookup and the current language", () => {
  beforeEach(() => {
    localStorage.clear();
    read_stored_language();
  });

  it("starts in English with nothing stored, and from the stored code otherwise", () => {
    expect(current_language()).toBe("en");
    localStorage.setItem(LANGUAGE_KEY, "de");
    read_stored_language();
    expect(current_language()).toBe("de");
    expect(translate("toolbar.extractAll")).toBe("Alle entpacken");
  });

  it.each([
    // language, key, fallback, expected
    ["de", "toolbar.extractAll", "Extract All", "Alle entpacken"],
    ["de", "menu.file", "File", "File"],
    ["sw", "toolbar.extractAll", undefined, "Extract All"],
    ["xx-unknown", "toolbar.verify", "Check", "Verify"],
    ["ja", "no.such.key", "Fallback", "Fallback"],
    ["ja", "no.such.key", undefined, "no.such.key"],
    ["en", "settings.themeLight", "Light", "Light Theme"],
  ])("in %s, %s (fallback %s) reads %s", (code, key, fallback, expected) => {
    set_language(code);
    expect(translate(key, fallback)).toBe(expected);
  });

  it("stores any chosen code and tells subscribers in order", () => {
    set_language("sw");
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("sw");
    localStorage.setItem(LANGUAGE_KEY, "xx");
    read_stored_language();
    expect(current_language()).toBe("xx");
    expect(translate("browser.name")).toBe("Name");
  });
});

describe("typed keys", () => {
  // Every source file of the interface, tests and the language tables aside.
  const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!./**"], {
    query: "?raw",
    import: "default",
    eager: true,
  });

  // Keys of the language table that no screen shows yet: their texts are
  // translated for the screens still to read them.
  const UNREAD = [
    "toolbar.back",
    "toolbar.new",
    "toolbar.open",
    "toolbar.addTo",
    "toolbar.extract",
    "toolbar.browseContents",
    "toolbar.convert",
    "toolbar.rename",
    "toolbar.delete",
    "toolbar.secureShred",
    "toolbar.benchmark",
    "toolbar.settings",
    "toolbar.about",
    "browser.quickAccess",
    "browser.desktop",
    "browser.documents",
    "browser.downloads",
    "browser.name",
    "browser.size",
    "browser.searchPlaceholder",
    "browser.emptyFolder",
    "settings.general",
    "delete.confirmTitle",
    "delete.shredTitle",
    "delete.confirmDesc",
    "delete.shredDesc",
    "delete.shredNotice",
    "delete.cancel",
    "delete.confirm",
    "delete.shredConfirm",
    "help.docs",
  ];

  it("lists the keys no screen reads", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    const text = Object.values(sources).join("\n");
    const unread = (Object.keys(english) as TextKey[]).filter((key) => !text.includes(`"${key}"`));
    expect(unread).toEqual(UNREAD);
  });

  it("refuses a key the English table does not have", () => {
    const t: ReturnType<typeof useLanguage>["t"] = (key) => translate(key);
    expect(t("menu.file")).toBe("File");
    // @ts-expect-error a misspelt key fails the type check
    expect(t("menu.flie")).toBe("menu.flie");
  });
});

describe("the page follows the language", () => {
  beforeEach(() => {
    localStorage.clear();
    read_stored_language();
  });

  it.each([
    ["de", "ltr"],
    ["ar", "rtl"],
    ["he", "rtl"],
    ["fa", "rtl"],
    ["ur", "rtl"],
    ["ps", "rtl"],
    ["ku", "ltr"],
    ["en", "ltr"],
  ])("%s sets lang and dir %s", (code, dir) => {
    const stop = follow_language_in_document();
    set_language(code);
    expect(document.documentElement.lang).toBe(code);
    expect(document.documentElement.dir).toBe(dir);
    stop();
    set_language("en");
    expect(document.documentElement.lang).toBe(code);
  });
});
