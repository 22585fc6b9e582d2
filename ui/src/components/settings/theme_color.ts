import { oklchToRgb, type ThemeHC } from "../../services/oklch";

// Conversions between the theme's hue and chroma, the wheel's HSV colour and #rrggbb.

export interface Hsva {
  h: number;
  s: number;
  v: number;
  a: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** The theme colour of a picked #rrggbb colour, by the page's own fixed Lab-style formula. */
export function hexToThemeHueChroma(hex: string): ThemeHC {
  const text = hex.replace(/^#/, "");
  const r = Number.parseInt(text.slice(0, 2), 16) / 255;
  const g = Number.parseInt(text.slice(2, 4), 16) / 255;
  const b = Number.parseInt(text.slice(4, 6), 16) / 255;
  const x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 1;
  const z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const f = (t: number) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
  const la = 500 * (f(x) - f(y));
  const lb = 200 * (f(y) - f(z));
  const c = clamp(Math.sqrt(la * la + lb * lb) / 100, 0, 0.37);
  let h = (Math.atan2(lb, la) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { h: clamp(h, 0, 360), c };
}

export function rgbToHsva(r: number, g: number, b: number): Hsva {
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  return { h, s: max === 0 ? 0 : (d / max) * 100, v: (max / 255) * 100, a: 1 };
}

export function hsvaToHex({ h, s, v }: Hsva): string {
  const sv = s / 100;
  const vv = v / 100;
  const k = (n: number) => (n + h / 60) % 6;
  const f = (n: number) => vv - vv * sv * Math.max(0, Math.min(k(n), 4 - k(n), 1));
  const hex = (x: number) => Math.round(clamp(x, 0, 1) * 255).toString(16).padStart(2, "0");
  return `#${hex(f(5))}${hex(f(3))}${hex(f(1))}`;
}

/** The wheel position of the swatch colour oklch(0.80 c h): its hue and saturation at full brightness. */
export function themeHCToWheel({ h, c }: ThemeHC): Hsva {
  const [r, g, b] = oklchToRgb(0.8, c, h);
  return { ...rgbToHsva(r, g, b), v: 100 };
}

export const swatchColor = ({ h, c }: ThemeHC) => `oklch(0.80 ${c} ${h})`;
