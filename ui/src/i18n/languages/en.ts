import type { Translations } from "..";

const en: Translations = {
  "menu.file": "File",
  "menu.home": "Home",
  "menu.tools": "Tools",
  "menu.help": "Help",
  "toolbar.back": "Back",
};

export default en;
