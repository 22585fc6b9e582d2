import { createInstance } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { en } from "./locales/en";
import { es } from "./locales/es";
import { ja } from "./locales/ja";
import { zhCN } from "./locales/zh-CN";
import { zhTW } from "./locales/zh-TW";

export const LANGUAGE_KEY = "mox_language";

/** The languages the settings menu offers, with their own names. */
export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "zh-CN", name: "简体中文" },
  { code: "zh-TW", name: "繁體中文" },
  { code: "ja", name: "日本語" },
] as const;

export const resources = {
  en: { translation: en },
  es: { translation: es },
  "zh-CN": { translation: zhCN },
  "zh-TW": { translation: zhTW },
  ja: { translation: ja },
};

function storedLanguage(): string {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || "en";
  } catch {
    return "en";
  }
}

const i18n = createInstance();

// WebKit picks the Japanese or Chinese forms of the shared CJK glyphs by the document's language.
i18n.on("languageChanged", (code) => {
  if (typeof document !== "undefined") document.documentElement.lang = code;
});

// A start language is always given, so the detector never consults the browser;
// it only caches the chosen code under the stored setting.
void i18n
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources,
    lng: storedLanguage(),
    fallbackLng: "en",
    debug: false,
    interpolation: { escapeValue: false },
    detection: { order: ["localStorage", "navigator"], caches: ["localStorage"], lookupLocalStorage: LANGUAGE_KEY },
    react: { useSuspense: false },
  });

/** Switches every text and keeps the code for the next start. */
export function changeLanguage(code: string): Promise<unknown> {
  return i18n.changeLanguage(code);
}

/** A VTube Studio hotkey type's label; a type the table does not know shows its own name. */
export function hotkeyTypeLabel(type: string): string {
  const key = `hotkeys.types.${type}`;
  const text = i18n.t(key);
  return text === key ? type : text;
}

export default i18n;
