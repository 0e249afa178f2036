import type { Translations } from "..";

// Menu names are not translated: every language shows them in English.
const es: Translations = {
  "menu.file": "File",
  "menu.home": "Home",
  "menu.tools": "Tools",
  "menu.help": "Help",
  "toolbar.back": "Back",
};

export default es;
