import * as SwitchPrimitive from "@radix-ui/react-switch";
import { ExternalLink, Folder, Globe, Moon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { LANGUAGES } from "../../i18n";
import type { ThemeChoice, ThemeState } from "../../stores/theme_store";
import { FolderPermissionsDialog } from "./FolderPermissionsDialog";
import { ThemeColorPicker } from "./ThemeColorPicker";
import { clampOpacity, MAX_OPACITY, MIN_OPACITY, OPACITY_STEP, openProductPage, opacityPercent } from "./window_settings";

const row = "flex items-center justify-between gap-3";
const select = "rounded-md border bg-transparent px-2 py-1 text-sm dark:bg-neutral-800";

export interface SettingsMenuBodyProps {
  alwaysOnTop: boolean;
  setOnTop: (value: boolean) => void;
  opacity: number;
  setOpacity: (value: number) => void;
  language: string;
  setLanguage: (code: string) => void;
  theme: ThemeChoice;
  setTheme: (theme: ThemeChoice) => void;
  themeHC: ThemeState["themeHC"];
  setThemeHC: ThemeState["setThemeHC"];
  resetThemeColor: ThemeState["resetThemeColor"];
}

/** The gear menu's rows, in a chunk of their own: shown only once the menu opens. */
export function SettingsMenuBody(props: SettingsMenuBodyProps) {
  const { t } = useTranslation();
  const { alwaysOnTop, setOnTop, opacity, setOpacity, language, setLanguage, theme, setTheme } = props;
  const { themeHC, setThemeHC, resetThemeColor } = props;
  return (
    <>
    <h4 className="font-semibold">{t("settings.title")}</h4>
    <div className={row}>
      <span className="text-sm">{t("settings.alwaysOnTop")}</span>
      <SwitchPrimitive.Root
        aria-label={t("settings.alwaysOnTop")}
        checked={alwaysOnTop}
        onCheckedChange={setOnTop}
        className="inline-flex h-5 w-9 items-center rounded-full bg-neutral-300 transition-colors data-[state=checked]:bg-theme-600 dark:bg-neutral-700"
      >
        <SwitchPrimitive.Thumb className="size-4 translate-x-0.5 rounded-full bg-white transition-transform data-[state=checked]:translate-x-4" />
      </SwitchPrimitive.Root>
    </div>
    <div className="space-y-2">
      <div className={row}>
        <label htmlFor="window-opacity" className="text-sm">
          {t("settings.windowOpacity")}
        </label>
        <span data-testid="opacity-value" className="text-sm tabular-nums">
          {opacityPercent(opacity)}
        </span>
      </div>
      <input
        id="window-opacity"
        type="range"
        min={MIN_OPACITY}
        max={MAX_OPACITY}
        step={OPACITY_STEP}
        value={clampOpacity(opacity)}
        onChange={(e) => setOpacity(clampOpacity(Number(e.target.value)))}
        className="w-full accent-theme-600"
      />
    </div>
    <div className={row}>
      <label htmlFor="settings-language" className="flex items-center gap-2 text-sm">
        <Globe className="size-4" />
        {t("settings.language")}
      </label>
      <select id="settings-language" className={select} value={language} onChange={(e) => setLanguage(e.target.value)}>
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {l.name}
          </option>
        ))}
      </select>
    </div>
    <div className={row}>
      <label htmlFor="settings-theme" className="flex items-center gap-2 text-sm">
        <Moon className="size-4" />
        {t("settings.theme")}
      </label>
      <select id="settings-theme" className={select} value={theme} onChange={(e) => setTheme(e.target.value as ThemeChoice)}>
        <option value="light">{t("settings.themeLight")}</option>
        <option value="dark">{t("settings.themeDark")}</option>
        <option value="system">{t("settings.themeSystem")}</option>
      </select>
    </div>
    <ThemeColorPicker themeHC={themeHC} setThemeHC={setThemeHC} resetThemeColor={resetThemeColor} />
    {/* The label and its button do not fit one line of the menu's width: the button goes below. */}
    <div className="space-y-2">
      <span className="flex items-center gap-2 text-sm">
        <Folder className="size-4" />
        Folder Permissions
      </span>
      <FolderPermissionsDialog />
    </div>
    <button
      type="button"
      onClick={() => void openProductPage()}
      className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-theme-100 dark:hover:bg-neutral-700"
    >
      <ExternalLink className="size-4" />
      {t("settings.about")}
    </button>
    </>
  );
}
