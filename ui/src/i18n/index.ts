import { createInstance, type Resource } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { en, type TranslationTable } from "./locales/en";

export const LANGUAGE_KEY = "mox_language";

/** The languages the settings menu offers, with their own names. */
export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "zh-CN", name: "简体中文" },
  { code: "zh-TW", name: "繁體中文" },
  { code: "ja", name: "日本語" },
] as const;

// English is the fallback of every lookup and ships with the first screen; the other
// tables are separate chunks of the page's script, loaded before they are shown.
export const otherTables: Record<string, () => Promise<TranslationTable>> = {
  es: () => import("./locales/es").then((m) => m.es),
  "zh-CN": () => import("./locales/zh-CN").then((m) => m.zhCN),
  "zh-TW": () => import("./locales/zh-TW").then((m) => m.zhTW),
  ja: () => import("./locales/ja").then((m) => m.ja),
};

// A code comes from web storage: only this table's own languages count, never Object's members.
const loaderOf = (code: string) => (Object.hasOwn(otherTables, code) ? otherTables[code] : undefined);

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

async function start(code: string) {
  const resources: Resource = { en: { translation: en } };
  const load = loaderOf(code);
  if (load) resources[code] = { translation: await load() };
  // A start language is always given, so the detector never consults the browser;
  // it only caches the chosen code under the stored setting.
  await i18n
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources,
      lng: code,
      fallbackLng: "en",
      debug: false,
      initAsync: false,
      interpolation: { escapeValue: false },
      detection: { order: ["localStorage", "navigator"], caches: ["localStorage"], lookupLocalStorage: LANGUAGE_KEY },
      react: { useSuspense: false },
    });
}

/** Settles once the start language's texts are in place; the page renders after it. */
export const ready: Promise<void> = start(storedLanguage());

// Counts language changes, so one whose texts arrive after a later change knows it was replaced.
let changes = 0;

/** Switches every text at once and keeps the code for the next start; the latest choice wins. */
export async function changeLanguage(code: string): Promise<void> {
  const change = ++changes;
  await ready;
  const load = loaderOf(code);
  if (load && !i18n.hasResourceBundle(code, "translation")) {
    const table = await load();
    if (!i18n.hasResourceBundle(code, "translation")) i18n.addResourceBundle(code, "translation", table);
  }
  if (change !== changes) return;
  await i18n.changeLanguage(code);
}

/** A VTube Studio hotkey type's label; a type the table does not know shows its own name. */
export function hotkeyTypeLabel(type: string): string {
  const key = `hotkeys.types.${type}`;
  const text = i18n.t(key);
  return text === key ? type : text;
}

export default i18n;
