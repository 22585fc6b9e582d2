// What the window shows before the page's first frame: the page's own background. The shell reads
// this record from the data folder when it opens the window, long before the page runs, so the page
// rewrites it whenever its theme, theme colour or opacity changes.
import { writeAppDataFile } from "../platform/files";
import { oklchToHex, themeStep, type ThemeHC } from "./oklch";

export const WINDOW_BACKGROUND_FILE = "window-background.json";
/** Changes that follow each other this closely (a dragged slider) are written once. */
export const WRITE_DELAY_MS = 300;
/** A write that failed is tried again this many times before the next change. */
export const MAX_RETRIES = 3;

/** What the record reads of the theme: the choice and the theme colour. */
export interface ThemeSnapshot {
  theme: "system" | "light" | "dark";
  themeHC: ThemeHC;
}

/** The theme store, as the record follows it. */
export interface ThemeSource {
  getState(): ThemeSnapshot;
  subscribe(listener: (now: ThemeSnapshot, before: ThemeSnapshot) => void): () => void;
}

export interface WindowBackground {
  /** The choice; with "system" the shell picks by the desktop's own preference. */
  theme: ThemeSnapshot["theme"];
  /** The root's background in each scheme, as #rrggbb. */
  light: string;
  dark: string;
  opacity: number;
}

// The root's classes: bg-theme-50, and neutral-900 (oklch(0.205 0 0)) in the dark scheme.
const DARK_BACKGROUND = oklchToHex(0.205, 0, 0);

export function windowBackground(theme: ThemeSnapshot["theme"], themeHC: ThemeHC, opacity: number): WindowBackground {
  const { l, c, h } = themeStep(themeHC, 50);
  return { theme, light: oklchToHex(l, c, h), dark: DARK_BACKGROUND, opacity };
}

/** Keeps the record in step with the page: started once the first screen is up. */
export class WindowBackgroundRecord {
  private opacity = 1;
  private themes: ThemeSource | null = null;
  private unsubscribe: (() => void) | null = null;
  private written: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private failures = 0;

  constructor(private readonly write: (text: string) => Promise<void> = (text) => writeAppDataFile(WINDOW_BACKGROUND_FILE, text)) {}

  start(themes: ThemeSource): void {
    if (this.themes) return;
    this.themes = themes;
    this.unsubscribe = themes.subscribe((now, before) => {
      if (now.theme !== before.theme || now.themeHC !== before.themeHC) this.schedule();
    });
    this.schedule();
  }

  stop(): void {
    this.themes = null;
    this.unsubscribe?.();
    this.unsubscribe = null;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** The window opacity in force, as the settings apply it. */
  noteOpacity(opacity: number): void {
    if (opacity === this.opacity) return;
    this.opacity = opacity;
    this.schedule();
  }

  private schedule(): void {
    if (!this.themes) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, WRITE_DELAY_MS);
  }

  private async flush(): Promise<void> {
    if (!this.themes) return;
    const { theme, themeHC } = this.themes.getState();
    const text = JSON.stringify(windowBackground(theme, themeHC, this.opacity));
    if (text === this.written) return;
    this.written = text;
    try {
      await this.write(text);
      this.failures = 0;
    } catch (error) {
      // Tried again a few times, then with the next change; until then the window starts with the
      // older colour.
      if (this.written === text) this.written = null;
      console.warn("Failed to record the window's background:", error);
      if (++this.failures <= MAX_RETRIES) this.schedule();
    }
  }
}

export const windowBackgroundRecord = new WindowBackgroundRecord();
