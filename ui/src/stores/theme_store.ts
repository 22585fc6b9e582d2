import { themePalette, type ThemeHC } from "../services/oklch";
import { createPersistedStore } from "./persisted";

export type ThemeChoice = "system" | "light" | "dark";
export type Scheme = "light" | "dark";

export interface ThemeState {
  theme: ThemeChoice;
  actualTheme: Scheme;
  themeHC: ThemeHC;
  setTheme(theme: ThemeChoice): void;
  setThemeHC(partial: Partial<ThemeHC>): void;
  resetThemeColor(): void;
  updateActualTheme(): void;
}

export const DEFAULT_THEME_HC: ThemeHC = { h: 343, c: 0.241 };
const DARK_QUERY = "(prefers-color-scheme: dark)";

const darkQuery = (): MediaQueryList | null =>
  typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
const systemScheme = (): Scheme => (darkQuery()?.matches ? "dark" : "light");

function applyPalette(hc: ThemeHC) {
  const root = document.documentElement.style;
  for (const [name, value] of Object.entries(themePalette(hc))) root.setProperty(name, value);
}

/** Light or dark choice and theme colour, written into the document's root element. */
export const useThemeStore = createPersistedStore<ThemeState>(
  {
    name: "mox_theme",
    onLoaded: (state) => {
      state.updateActualTheme();
      applyPalette(state.themeHC);
    },
  },
  (set, get) => ({
    theme: "system",
    actualTheme: systemScheme(),
    themeHC: { ...DEFAULT_THEME_HC },
    setTheme(theme) {
      set({ theme });
      get().updateActualTheme();
    },
    setThemeHC(partial) {
      set({ themeHC: { ...get().themeHC, ...partial } });
      applyPalette(get().themeHC);
    },
    resetThemeColor() {
      set({ themeHC: { ...DEFAULT_THEME_HC } });
      applyPalette(get().themeHC);
    },
    updateActualTheme() {
      const { theme } = get();
      const actualTheme = theme === "system" ? systemScheme() : theme;
      set({ actualTheme });
      const root = document.documentElement.classList;
      root.remove("light", "dark");
      root.add(actualTheme);
    },
  }),
);

darkQuery()?.addEventListener("change", () => {
  if (useThemeStore.getState().theme === "system") useThemeStore.getState().updateActualTheme();
});
