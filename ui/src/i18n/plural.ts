// Counted nouns: "no items" is "0 items", one is "1 item", never "1 items".
// The window's counted texts are English, so English plural rules apply.
const NOUNS = {
  item: ["item", "items"],
  file: ["file", "files"],
  entry: ["entry", "entries"],
} as const;

export type CountedNoun = keyof typeof NOUNS;

const english = new Intl.PluralRules("en");

export function count_text(n: number, noun: CountedNoun): string {
  const [one, other] = NOUNS[noun];
  return `${n} ${english.select(n) === "one" ? one : other}`;
}
