import { changeLanguage, LANGUAGE_KEY } from "../../i18n";
import { openUrl, setAlwaysOnTop, showMessage } from "../../services/shell";
import { windowBackgroundRecord } from "../../services/window_background";

// The settings menu's own keys: how they are read at start and what a change does.

export const ALWAYS_ON_TOP_KEY = "mox_always_on_top";
export const OPACITY_KEY = "mox_window_opacity";
export const MIN_OPACITY = 0.2;
export const MAX_OPACITY = 1;
export const OPACITY_STEP = 0.05;

export const readAlwaysOnTop = (): boolean => localStorage.getItem(ALWAYS_ON_TOP_KEY) === "true";

/** A stored opacity that is not a number or lies outside the slider's range starts fully opaque. */
export function readOpacity(): number {
  const text = localStorage.getItem(OPACITY_KEY);
  if (text === null) return MAX_OPACITY;
  const value = Number.parseFloat(text);
  return Number.isNaN(value) || value < MIN_OPACITY || value > MAX_OPACITY ? MAX_OPACITY : value;
}

export const readLanguage = (): string => localStorage.getItem(LANGUAGE_KEY) ?? "en";

export const clampOpacity = (value: number): number =>
  Number.isFinite(value) ? Math.min(MAX_OPACITY, Math.max(MIN_OPACITY, value)) : MAX_OPACITY;

/** The slider's label: the clamped value as a whole percentage. */
export const opacityPercent = (value: number): string => `${Math.round(clampOpacity(value) * 100)}%`;

export async function applyAlwaysOnTop(value: boolean): Promise<void> {
  localStorage.setItem(ALWAYS_ON_TOP_KEY, value ? "true" : "false");
  try {
    await setAlwaysOnTop(value);
  } catch (error) {
    console.warn("Failed to set always on top:", error);
  }
}

export function applyOpacity(value: number): void {
  // Slider steps carry binary noise (0.35000000000000003); the stored text stays short.
  const clamped = Math.round(clampOpacity(value) * 100) / 100;
  localStorage.setItem(OPACITY_KEY, String(clamped));
  document.documentElement.style.setProperty("--window-opacity", String(clamped));
  windowBackgroundRecord.noteOpacity(clamped);
}

/**
 * Puts the stored opacity in force before the page's first frame, without the fade of a change:
 * shown later, the page would first paint opaque.
 */
export function showStoredOpacity(mount: HTMLElement): void {
  mount.style.transition = "none";
  document.documentElement.style.setProperty("--window-opacity", String(readOpacity()));
  void getComputedStyle(mount).opacity;
  mount.style.transition = "";
}

export async function applyLanguage(code: string): Promise<void> {
  localStorage.setItem(LANGUAGE_KEY, code);
  try {
    await changeLanguage(code);
  } catch (error) {
    console.error("Failed to change language:", error);
  }
}

export const PRODUCT_PAGE = "https://kelvane.app";

export async function openProductPage(): Promise<void> {
  try {
    await openUrl(PRODUCT_PAGE);
  } catch (error) {
    console.error("Failed to open Kelvane website:", error);
    await showMessage(`Please visit: ${PRODUCT_PAGE}`).catch((e) => console.error("Failed to show a message:", e));
  }
}
