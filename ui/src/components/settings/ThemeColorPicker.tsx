import * as PopoverPrimitive from "@radix-ui/react-popover";
import Wheel from "@uiw/react-color-wheel";
import { Palette, RotateCcw } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ThemeHC } from "../../services/oklch";
import { portalContainer } from "../frame/Dialog";
import { hexToThemeHueChroma, hsvaToHex, swatchColor, themeHCToWheel, type Hsva } from "./theme_color";

export interface ThemeColorPickerProps {
  themeHC: ThemeHC;
  setThemeHC: (hc: Partial<ThemeHC>) => void;
  resetThemeColor: () => void;
}

const PICK_PAUSE_MS = 50;
const SETTLE_MS = 100;

/** The theme colour row: a swatch with a hue/saturation wheel behind it, and a reset. */
export const ThemeColorPicker = memo(function ThemeColorPicker({ themeHC, setThemeHC, resetThemeColor }: ThemeColorPickerProps) {
  const { t } = useTranslation();
  const [wheel, setWheel] = useState<Hsva>(() => themeHCToWheel(themeHC));
  const picking = useRef(false);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(wheel);

  // Outside changes (a reset, a stored colour) move the wheel; the user's own picks do not bounce back.
  useEffect(() => {
    if (!picking.current) setWheel(themeHCToWheel(themeHC));
  }, [themeHC.h, themeHC.c]);

  useEffect(
    () => () => {
      if (pending.current) clearTimeout(pending.current);
      if (settle.current) clearTimeout(settle.current);
    },
    [],
  );

  const onPick = (hsva: Hsva) => {
    const next = { ...hsva, v: 100 };
    latest.current = next;
    setWheel(next);
    picking.current = true;
    if (settle.current) clearTimeout(settle.current);
    if (pending.current) clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = null;
      setThemeHC(hexToThemeHueChroma(hsvaToHex(latest.current)));
      settle.current = setTimeout(() => {
        settle.current = null;
        picking.current = false;
      }, SETTLE_MS);
    }, PICK_PAUSE_MS);
  };

  return (
    <div className="flex items-center justify-between">
      <div className="flex items-center gap-2 text-sm">
        <Palette className="size-4" />
        {t("settings.themeColor")}
      </div>
      <div className="flex items-center gap-2">
        <PopoverPrimitive.Root>
          <PopoverPrimitive.Trigger
            aria-label={t("settings.themeColor")}
            data-testid="theme-swatch"
            className="size-8 rounded-full border transition-transform hover:scale-110"
            style={{ background: swatchColor(themeHC) }}
          />
          <PopoverPrimitive.Portal container={portalContainer()}>
            <PopoverPrimitive.Content side="top" align="center" sideOffset={8} className="z-50 rounded-xl border bg-white p-3 shadow-md dark:bg-neutral-800">
              <Wheel
                data-testid="theme-wheel"
                color={wheel}
                width={200}
                height={200}
                onChange={(c) => onPick(c.hsva)}
              />
            </PopoverPrimitive.Content>
          </PopoverPrimitive.Portal>
        </PopoverPrimitive.Root>
        <button
          type="button"
          title="Reset to default color"
          aria-label="Reset to default color"
          onClick={resetThemeColor}
          className="inline-flex size-6 items-center justify-center rounded-md hover:bg-theme-100 dark:hover:bg-neutral-700"
        >
          <RotateCcw className="size-3.5" />
        </button>
      </div>
    </div>
  );
});
