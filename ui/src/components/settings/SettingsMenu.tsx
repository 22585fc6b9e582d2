import * as PopoverPrimitive from "@radix-ui/react-popover";
import { Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { setAlwaysOnTop } from "../../services/shell";
import { useThemeStore } from "../../stores/theme_store";
import { portalContainer } from "../frame/Dialog";
import { lazyPart, preloaded } from "../lazy_part";
import { applyAlwaysOnTop, applyLanguage, applyOpacity, readAlwaysOnTop, readLanguage, readOpacity } from "./window_settings";

// The menu's rows are shown only once it opens: a chunk of their own.
const SettingsMenuBody = preloaded(lazyPart(() => import("./SettingsMenuBody").then((m) => m.SettingsMenuBody)));

export { PRODUCT_PAGE } from "./window_settings";

/** The header's gear menu. Its three window settings are restored and applied when it mounts. */
export function SettingsMenu({ className }: { className?: string }) {
  const { t } = useTranslation();
  const [alwaysOnTop, setOnTop] = useState(readAlwaysOnTop);
  const [opacity, setOpacity] = useState(readOpacity);
  const [language, setLanguage] = useState(readLanguage);
  const { theme, setTheme, themeHC, setThemeHC, resetThemeColor } = useThemeStore();

  useEffect(() => {
    setAlwaysOnTop(readAlwaysOnTop()).catch((error) => console.warn("Failed to initialize always on top:", error));
  }, []);
  useEffect(() => void applyAlwaysOnTop(alwaysOnTop), [alwaysOnTop]);
  useEffect(() => applyOpacity(opacity), [opacity]);
  useEffect(() => void applyLanguage(language), [language]);

  return (
    <PopoverPrimitive.Root>
      <PopoverPrimitive.Trigger
        aria-label={t("settings.title")}
        className={`inline-flex size-8 items-center justify-center rounded-md text-theme-700 hover:bg-theme-100 dark:text-neutral-300 dark:hover:bg-neutral-700 ${className ?? ""}`}
      >
        <Settings className="size-4" />
      </PopoverPrimitive.Trigger>
      <PopoverPrimitive.Portal container={portalContainer()}>
        <PopoverPrimitive.Content
          align="end"
          sideOffset={8}
          collisionPadding={8}
          className="z-40 max-h-[var(--radix-popover-content-available-height)] w-80 space-y-4 overflow-x-hidden overflow-y-auto rounded-lg border bg-white p-4 shadow-md dark:bg-neutral-800"
        >
          <SettingsMenuBody
            alwaysOnTop={alwaysOnTop}
            setOnTop={setOnTop}
            opacity={opacity}
            setOpacity={setOpacity}
            language={language}
            setLanguage={setLanguage}
            theme={theme}
            setTheme={setTheme}
            themeHC={themeHC}
            setThemeHC={setThemeHC}
            resetThemeColor={resetThemeColor}
          />
        </PopoverPrimitive.Content>
      </PopoverPrimitive.Portal>
    </PopoverPrimitive.Root>
  );
}
