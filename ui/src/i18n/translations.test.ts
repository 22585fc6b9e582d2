import { beforeEach, describe, expect, it, vi } from "vitest";
import { MEMBER_NAMES } from "../test/member_names";
import { otherTables } from ".";
import { en, type TranslationTable } from "./locales/en";
import { es } from "./locales/es";

type Tree = { [key: string]: string | Tree };
const flatten = (tree: Tree, prefix = ""): Record<string, string> =>
  Object.entries(tree).reduce<Record<string, string>>((all, [key, value]) => {
    const path = prefix + key;
    return typeof value === "string" ? { ...all, [path]: value } : { ...all, ...flatten(value, `${path}.`) };
  }, {});
const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

const loaded = await Promise.all(Object.entries(otherTables).map(async ([code, load]) => [code, flatten(await load())]));
const tables: Record<string, Record<string, string>> = { en: flatten(en), ...Object.fromEntries(loaded) };
const english = tables.en;

describe("translation tables", () => {
  it("hold 280 keys in 13 groups", () => {
    expect(Object.keys(english)).toHaveLength(280);
    expect(Object.keys(en)).toHaveLength(13);
    expect(Object.keys(tables).sort()).toEqual(["en", "es", "ja", "zh-CN", "zh-TW"]);
  });

  it.each(Object.keys(tables).filter((code) => code !== "en"))("%s has every key, with the same placeholders, translated", (code) => {
    const table = tables[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(english).sort());
    for (const [key, text] of Object.entries(table)) {
      expect(text.trim(), key).not.toBe("");
      expect(placeholders(text), key).toEqual(placeholders(english[key]));
    }
    // A few loan words ("Error:", "Rigger") may match; a copied table would not.
    const copied = Object.keys(table).filter((key) => table[key] === english[key] && english[key].length > 5);
    expect(copied.length, copied.join(", ")).toBeLessThan(3);
  });

  it.each([
    ["settings.title", "Ajustes", "设置", "設定", "設定"],
    ["tabs.hotkeys", "Atajos", "热键", "熱鍵", "ホットキー"],
    ["header.connected", "Conectado", "已连接", "已連線", "接続済み"],
    ["header.disconnected", "Desconectado", "未连接", "未連線", "切断"],
    ["hotkeys.hotkeysCount", "{{count}} atajos", "{{count}} 个热键", "{{count}} 個熱鍵", "{{count}}個のホットキー"],
    ["vfx.currentActiveEffects", "{{count}} efecto(s) activo(s)", "{{count}}个启用的特效", "{{count}}個啟用的特效", "{{count}}個の有効なエフェクト"],
    ["settings.about", "Acerca de Kelvane", "关于 Kelvane", "關於 Kelvane", "このKelvaneについて"],
    ["preview.defaultTheme", "predeterminado", "默认", "預設", "デフォルト"],
    ["modelInfo.noFolder", "Sin Carpeta", "无文件夹", "無資料夾", "フォルダなし"],
    ["hotkeys.types.Unset", "Sin Establecer", "未设置", "未設定", "未設定"],
  ])("%s reads as agreed", (key, es, zhCN, zhTW, ja) => {
    expect([tables.es[key], tables["zh-CN"][key], tables["zh-TW"][key], tables.ja[key]]).toEqual([es, zhCN, zhTW, ja]);
  });
});

describe("page language", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  const start = async (stored?: string) => {
    if (stored) localStorage.setItem("mox_language", stored);
    const i18n = await import(".");
    await i18n.ready;
    return i18n;
  };

  it("starts in English with nothing stored and keeps the code", async () => {
    const { default: i18n } = await start();
    expect(i18n.t("settings.title")).toBe("Settings");
    expect(localStorage.getItem("mox_language")).toBe("en");
  });

  it.each([
    ["ja", "設定", "3個のホットキー"],
    ["zh-TW", "設定", "3 個熱鍵"],
    ["fr", "Settings", "3 hotkeys"],
  ])("takes the stored language %s, falling back to English", async (code, title, count) => {
    const { default: i18n } = await start(code);
    expect(i18n.language).toBe(code);
    expect(i18n.t("settings.title")).toBe(title);
    expect(i18n.t("hotkeys.hotkeysCount", { count: 3 })).toBe(count);
    expect(i18n.t("no.such.key")).toBe("no.such.key");
  });

  it.each(MEMBER_NAMES)("starts and stays in English with a stored language %s, and names a hotkey type of that name by itself", async (code) => {
    const { default: i18n, changeLanguage, hotkeyTypeLabel } = await start(code);
    expect(i18n.t("settings.title")).toBe("Settings");
    await changeLanguage(code);
    expect(i18n.t("settings.title")).toBe("Settings");
    expect(hotkeyTypeLabel(code)).toBe(code);
  });

  it("keeps the latest choice when an earlier one's texts arrive after it", async () => {
    const { default: i18n, changeLanguage, otherTables } = await start("en");
    let arrive!: (table: TranslationTable) => void;
    vi.spyOn(otherTables, "es").mockReturnValue(new Promise((resolve) => (arrive = resolve)));
    const spanish = changeLanguage("es");
    await changeLanguage("en");
    arrive(es);
    await spanish;
    expect([i18n.language, i18n.t("settings.title"), localStorage.getItem("mox_language")]).toEqual(["en", "Settings", "en"]);
  });

  it("stores a changed language, inserts values unescaped and names unknown hotkey types by themselves", async () => {
    const { default: i18n, changeLanguage, hotkeyTypeLabel } = await start("en");
    await changeLanguage("es");
    expect(localStorage.getItem("mox_language")).toBe("es");
    expect(i18n.t("header.portHelp", { port: "<8001>" })).toBe("El valor predeterminado es 8001. Se conectará a ws://localhost:<8001>");
    expect(hotkeyTypeLabel("MoveModel")).toBe("Mover modelo");
    expect(hotkeyTypeLabel("SomethingNew")).toBe("SomethingNew");
  });
});
