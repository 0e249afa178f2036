// The interface languages, in the order the language list shows them. The
// flag is the country's regional-indicator pair, or a picture where the
// language has no one country.
export interface Language {
  code: string;
  name: string;
  nativeName: string;
  flag: string;
}

function country(cc: string): string {
  return String.fromCodePoint(...[...cc].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

const WALES = "\u{1F3F4}\u{E0067}\u{E0062}\u{E0077}\u{E006C}\u{E0073}\u{E007F}";
const SCOTLAND = "\u{1F3F4}\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}";
const GLOBE = "\u{1F310}";
const CLASSICAL_BUILDING = "\u{1F3DB}\u{FE0F}";

// code, English name, native name, country code or picture.
const TABLE: [string, string, string, string][] = [
  ["en", "English", "English", "US"],
  ["es", "Spanish", "Español", "ES"],
  ["de", "German", "Deutsch", "DE"],
  ["fr", "French", "Français", "FR"],
  ["zh", "Chinese (Simplified)", "简体中文", "CN"],
  ["zh-TW", "Chinese (Traditional)", "繁體中文", "TW"],
  ["ja", "Japanese", "日本語", "JP"],
  ["hi", "Hindi", "हिन्दी", "IN"],
  ["ar", "Arabic", "العربية", "SA"],
  ["pt", "Portuguese (Brazil)", "Português (Brasil)", "BR"],
  ["pt-PT", "Portuguese (Portugal)", "Português (Portugal)", "PT"],
  ["ru", "Russian", "Русский", "RU"],
  ["it", "Italian", "Italiano", "IT"],
  ["ko", "Korean", "한국어", "KR"],
  ["tr", "Turkish", "Türkçe", "TR"],
  ["pl", "Polish", "Polski", "PL"],
  ["nl", "Dutch", "Nederlands", "NL"],
  ["uk", "Ukrainian", "Українська", "UA"],
  ["vi", "Vietnamese", "Tiếng Việt", "VN"],
  ["id", "Indonesian", "Bahasa Indonesia", "ID"],
  ["th", "Thai", "ไทย", "TH"],
  ["el", "Greek", "Ελληνικά", "GR"],
  ["cs", "Czech", "Čeština", "CZ"],
  ["sv", "Swedish", "Svenska", "SE"],
  ["hu", "Hungarian", "Magyar", "HU"],
  ["ro", "Romanian", "Română", "RO"],
  ["da", "Danish", "Dansk", "DK"],
  ["fi", "Finnish", "Suomi", "FI"],
  ["nb", "Norwegian (Bokmål)", "Norsk (Bokmål)", "NO"],
  ["nn", "Norwegian (Nynorsk)", "Norsk (Nynorsk)", "NO"],
  ["he", "Hebrew", "עברית", "IL"],
  ["fa", "Persian / Farsi", "فارسی", "IR"],
  ["bn", "Bengali", "বাংলা", "BD"],
  ["pa", "Punjabi", "ਪੰਜਾਬੀ", "IN"],
  ["ta", "Tamil", "தமிழ்", "IN"],
  ["te", "Telugu", "తెలుగు", "IN"],
  ["mr", "Marathi", "मराठी", "IN"],
  ["gu", "Gujarati", "ગુજરાતી", "IN"],
  ["kn", "Kannada", "ಕನ್ನಡ", "IN"],
  ["ml", "Malayalam", "മലയാളം", "IN"],
  ["ur", "Urdu", "اردو", "PK"],
  ["ms", "Malay", "Bahasa Melayu", "MY"],
  ["fil", "Filipino / Tagalog", "Filipino", "PH"],
  ["sk", "Slovak", "Slovenčina", "SK"],
  ["bg", "Bulgarian", "Български", "BG"],
  ["hr", "Croatian", "Hrvatski", "HR"],
  ["sr", "Serbian", "Српски", "RS"],
  ["sl", "Slovenian", "Slovenščina", "SI"],
  ["lt", "Lithuanian", "Lietuvių", "LT"],
  ["lv", "Latvian", "Latviešu", "LV"],
  ["et", "Estonian", "Eesti", "EE"],
  ["ca", "Catalan", "Català", "ES"],
  ["eu", "Basque", "Euskara", "ES"],
  ["gl", "Galician", "Galego", "ES"],
  ["is", "Icelandic", "Íslenska", "IS"],
  ["sq", "Albanian", "Shqip", "AL"],
  ["mk", "Macedonian", "Македонски", "MK"],
  ["bs", "Bosnian", "Bosanski", "BA"],
  ["hy", "Armenian", "Հայերեն", "AM"],
  ["ka", "Georgian", "ქართული", "GE"],
  ["az", "Azerbaijani", "Azərbaycan", "AZ"],
  ["kk", "Kazakh", "Қазақша", "KZ"],
  ["uz", "Uzbek", "Oʻzbekcha", "UZ"],
  ["ky", "Kyrgyz", "Кыргызча", "KG"],
  ["tg", "Tajik", "Тоҷикӣ", "TJ"],
  ["tk", "Turkmen", "Türkmençe", "TM"],
  ["mn", "Mongolian", "Монгол", "MN"],
  ["ne", "Nepali", "नेपाली", "NP"],
  ["si", "Sinhala", "සිංහල", "LK"],
  ["my", "Burmese", "မြန်မာ", "MM"],
  ["km", "Khmer", "ភាសាខ្មែរ", "KH"],
  ["lo", "Lao", "ພາສາລາວ", "LA"],
  ["sw", "Swahili", "Kiswahili", "KE"],
  ["af", "Afrikaans", "Afrikaans", "ZA"],
  ["am", "Amharic", "አማርኛ", "ET"],
  ["cy", "Welsh", "Cymraeg", WALES],
  ["ga", "Irish", "Gaeilge", "IE"],
  ["gd", "Scottish Gaelic", "Gàidhlig", SCOTLAND],
  ["mt", "Maltese", "Malti", "MT"],
  ["eo", "Esperanto", "Esperanto", GLOBE],
  ["la", "Latin", "Latina", CLASSICAL_BUILDING],
  ["be", "Belarusian", "Беларуская", "BY"],
  ["tt", "Tatar", "Татарча", "RU"],
  ["ku", "Kurdish", "Kurdî", "TJ"],
  ["ps", "Pashto", "پښتو", "AF"],
  ["so", "Somali", "Soomaali", "SO"],
  ["yo", "Yoruba", "Yorùbá", "NG"],
  ["zu", "Zulu", "isiZulu", "ZA"],
];

export const LANGUAGES: Language[] = TABLE.map(([code, name, nativeName, flag]) => ({
  code,
  name,
  nativeName,
  flag: /^[A-Z]{2}$/.test(flag) ? country(flag) : flag,
}));
